/*
 * Checks which processes may be taken out of the VPN, who may do it, and when the cgroup it relies
 * on can be used. The refusal tests put the same pid and uid to the bare rule and to the simulated
 * implementation, so the two have to agree. The availability test gives the cgroup implementation
 * a made-up mount table and a temporary folder as its root, so the machine's own cgroups are left
 * alone. Live processes come from a helper that starts a sleep owned by an ordinary user, even
 * when the tests run as root.
 */
#include "tunneld/exclusions.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <stdexcept>

#include <unistd.h>

namespace {
// A process of an ordinary user: this test's own when it runs as one, nobody's when it
// runs as root (root's processes are never taken out).
struct OrdinaryProcess {
    // Returns once /proc names the process sleep. As root this wait matters: until setpriv has
    // changed its ids and become sleep, the process may still belong to root and would be judged
    // as one of root's.
    OrdinaryProcess()
    {
        if (::geteuid() == 0)
            process.start(QStringLiteral("setpriv"),
                          {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups"),
                           QStringLiteral("sleep"), QStringLiteral("30")});
        else
            process.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        process.waitForStarted();
        // What the process is expected to run as, not read back from it. The number for the root
        // case has to stay the one given to --reuid above.
        uid = ::geteuid() == 0 ? 65534 : ::geteuid();
        // setpriv becomes sleep under the same number.
        QTRY_COMPARE(QFile(QStringLiteral("/proc/%1/comm").arg(process.processId())).open(QIODevice::ReadOnly) ? readComm() : QByteArray(),
                     QByteArray("sleep"));
    }
    ~OrdinaryProcess()
    {
        process.kill();
        process.waitForFinished();
    }
    // The kernel ends comm with a newline, hence trimmed(). The result is empty when the process
    // has gone.
    QByteArray readComm() const
    {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(process.processId()));
        return comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
    }
    qint64 pid() const { return process.processId(); }
    QProcess process;
    qint64 uid = 0;
};

// Builds text laid out like /proc/self/mountinfo: an ext4 root with id 22, then one line for each
// "type path" entry, numbered from 30 with 22 as parent. With cgroupRoot /t/cgroup, "cgroup2
// ROOT/unified" becomes "30 22 0:30 / /t/cgroup/unified rw,relatime - cgroup2 cgroup2 rw".
QString mountInfo(const QString &cgroupRoot, const QStringList &mounts)
{
    QString text = QStringLiteral("22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n");
    int id = 30;
    for (const QString &mount : mounts) {
        const QString type = mount.section(QLatin1Char(' '), 0, 0);
        const QString where = QString(mount.section(QLatin1Char(' '), 1, 1)).replace(QStringLiteral("ROOT"), cgroupRoot);
        text += QStringLiteral("%1 22 0:%1 / %2 rw,relatime - %3 %3 rw\n").arg(id++).arg(where, type);
    }
    return text;
}
} // namespace

class TestExclusions : public QObject {
    Q_OBJECT

private slots:
    // Who may take which process out: the user's own processes only, never root's,
    // never pid 1.
    void refusals_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("caller");
        QTest::addColumn<QString>("refusal");
        QTest::newRow("the caller's own process") << "ordinary"
                                                  << "owner" << QString();
        QTest::newRow("another user's process") << "ordinary"
                                                << "someone else"
                                                << "process PID is another user's";
        QTest::newRow("pid 1") << "1"
                               << "owner"
                               << "process 1 is not taken out of the VPN";
        QTest::newRow("a root process, for root") << "root"
                                                  << "root"
                                                  << "processes of root are not taken out of the VPN";
    }

    // The rows name roles because pids and uids are known only at run time: "owner" is the uid of
    // the sleeping process, "root" is 0 and "someone else" is the owner's uid plus one. PID in the
    // expected text is filled in likewise.
    void refusals()
    {
        QFETCH(QString, target);
        QFETCH(QString, caller);
        QFETCH(QString, refusal);
        OrdinaryProcess ordinary;
        qint64 pid = ordinary.pid();
        if (target == QLatin1String("1"))
            pid = 1;
        if (target == QLatin1String("root")) {
            if (::geteuid() != 0)
                QSKIP("a process of root to hand needs root");
            pid = ::getpid();
        }
        const qint64 uid = caller == QLatin1String("owner") ? ordinary.uid : caller == QLatin1String("root") ? 0 : ordinary.uid + 1;
        const std::optional<QString> refused = tunneld::exclusionRefusal(pid, uid);
        // An empty optional means the process may be taken out; the table writes that as an empty
        // text.
        QCOMPARE(refused.value_or(QString()), QString(refusal).replace(QStringLiteral("PID"), QString::number(pid)));

        tunneld::SimulatedExclusions simulated;
        if (refusal.isEmpty()) {
            simulated.exclude(pid, uid);
            QVERIFY(simulated.excluded().contains(pid));
        } else {
            // A refusal by rule is a std::domain_error, while a number that is no process gives
            // std::invalid_argument in notAProcess(). A refused pid must not be recorded either.
            QVERIFY_THROWS_EXCEPTION(std::domain_error, simulated.exclude(pid, uid));
            QVERIFY(simulated.excluded().isEmpty());
        }
    }

    void notAProcess_data()
    {
        QTest::addColumn<qint64>("pid");
        QTest::newRow("zero") << qint64(0);
        QTest::newRow("negative") << qint64(-4);
        // 2147483648 does not fit a 32-bit pid_t and would turn negative if it were narrowed
        // before the check.
        QTest::newRow("beyond any pid") << qint64(INT_MAX) + 1;
        QTest::newRow("ended") << qint64(-1);
    }

    void notAProcess()
    {
        QFETCH(qint64, pid);
        if (pid == -1) {
            QProcess ended;
            ended.start(QStringLiteral("true"));
            QVERIFY(ended.waitForFinished());
            pid = ended.processId();
            QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(pid)));
        }
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, tunneld::exclusionRefusal(pid, ::geteuid()));
        tunneld::SimulatedExclusions simulated;
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, simulated.exclude(pid, ::geteuid()));
    }

    // Split tunnelling wants cgroup v2 where nftables looks for it; elsewhere the service
    // says so instead of failing.
    void availability_data()
    {
        QTest::addColumn<QStringList>("mounts");
        QTest::addColumn<QString>("unavailable");
        QTest::newRow("cgroup v2 at the root") << QStringList{"cgroup2 ROOT"} << QString();
        QTest::newRow("cgroup v2 beside the v1 controllers")
            << QStringList{"tmpfs ROOT", "cgroup ROOT/cpu", "cgroup2 ROOT/unified"}
            << "split tunnelling is not available: cgroup v2 is mounted at ROOT/unified, not at ROOT";
        QTest::newRow("cgroup v1 alone") << QStringList{"tmpfs ROOT", "cgroup ROOT/cpu"}
                                         << "split tunnelling is not available: this system has no cgroup v2";
        // Later mounts cover earlier ones on the same path, so finding a cgroup2 line for ROOT is
        // not enough: the last mount there decides.
        QTest::newRow("cgroup v2 covered by a later mount")
            << QStringList{"cgroup2 ROOT", "tmpfs ROOT"} << "split tunnelling is not available: this system has no cgroup v2";
    }

    void availability()
    {
        QFETCH(QStringList, mounts);
        QFETCH(QString, unavailable);
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("cgroup"));
        QVERIFY(QDir().mkpath(root));
        QFile info(dir.filePath(QStringLiteral("mountinfo")));
        QVERIFY(info.open(QIODevice::WriteOnly));
        info.write(mountInfo(root, mounts).toUtf8());
        info.close();
        tunneld::CgroupExclusions exclusions(QStringLiteral("kvpn-out"), root, info.fileName());
        exclusions.prepare();
        QCOMPARE(exclusions.unavailable(), QString(unavailable).replace(QStringLiteral("ROOT"), root));
        OrdinaryProcess ordinary;
        if (!unavailable.isEmpty()) {
            // Being unavailable has to leave no trace: no group name for the guard to use, a
            // std::runtime_error for whoever asks, and no folder under the root.
            QCOMPARE(exclusions.groupName(), QString());
            QVERIFY_THROWS_EXCEPTION(std::runtime_error, exclusions.exclude(ordinary.pid(), ordinary.uid));
            QVERIFY(!QFileInfo::exists(root + QStringLiteral("/kvpn-out")));
            return;
        }
        // Made for the service alone, found again by the next one, made again when gone.
        QCOMPARE(exclusions.groupName(), QStringLiteral("kvpn-out"));
        const QFileInfo group(root + QStringLiteral("/kvpn-out"));
        QVERIFY(group.isDir());
        // Nobody but its owner may write in the group's folder, so taking a process out has to go
        // through the service and its checks.
        QCOMPARE(group.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther), QFileDevice::Permissions());
        tunneld::CgroupExclusions again(QStringLiteral("kvpn-out"), root, info.fileName());
        again.prepare();
        QCOMPARE(again.unavailable(), QString());
        QVERIFY(QDir(root).rmdir(QStringLiteral("kvpn-out")));
        // The folder was removed just above, yet the name is still given, and the write that
        // follows needs the folder, so it has been made again by then.
        QCOMPARE(again.groupName(), QStringLiteral("kvpn-out"));
        // (A plain folder stands in for the cgroup: the number written is what counts.)
        again.exclude(ordinary.pid(), ordinary.uid);
        QFile procs(root + QStringLiteral("/kvpn-out/cgroup.procs"));
        QVERIFY(procs.open(QIODevice::ReadOnly));
        QCOMPARE(procs.readAll(), QByteArray::number(ordinary.pid()) + '\n');
        QVERIFY_THROWS_EXCEPTION(std::domain_error, again.exclude(1, ordinary.uid));
    }
};

QTEST_GUILESS_MAIN(TestExclusions)
#include "tst_exclusions.moc"
