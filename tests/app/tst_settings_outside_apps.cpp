#include "app/backend_config.h"
#include "app/dev_session.h"
#include "private_session_bus.h"
#include "storage/preferences_store.h"
#include "test_support.h"
#include "ui/navigator.h"
#include "ui_harness.h"
#include "vpn/outside_vpn_choice.h"

#include <QDBusMetaType>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/prctl.h>

namespace {
// GetUnitProcesses answers a(sus): the cgroup, the pid, the command line.
struct UnitProcess {
    QString cgroup;
    uint pid = 0;
    QString command;
};
} // namespace
Q_DECLARE_METATYPE(UnitProcess)

QDBusArgument &operator<<(QDBusArgument &out, const UnitProcess &p)
{
    out.beginStructure();
    out << p.cgroup << p.pid << p.command;
    out.endStructure();
    return out;
}
const QDBusArgument &operator>>(const QDBusArgument &in, UnitProcess &p)
{
    in.beginStructure();
    in >> p.cgroup >> p.pid >> p.command;
    in.endStructure();
    return in;
}

namespace {
// The user's systemd manager as the client meets it: it takes subscriptions, announces
// new units and names a scope's processes.
class StandInManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")
public:
    QHash<QString, QList<uint>> scopes;

    void announce(const QString &unit, QList<uint> pids)
    {
        scopes.insert(unit, pids);
        emit UnitNew(unit, QDBusObjectPath("/org/freedesktop/systemd1/unit/x"));
    }

public slots:
    void Subscribe() {}
    QList<UnitProcess> GetUnitProcesses(const QString &unit)
    {
        QList<UnitProcess> out;
        for (const uint pid : scopes.value(unit))
            out.append({QStringLiteral("/user.slice/") + unit, pid, QStringLiteral("game")});
        return out;
    }

signals:
    void UnitNew(const QString &id, const QDBusObjectPath &unit);
};

void writeEntry(const QString &folder, const QString &id, const QString &name)
{
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + id + QStringLiteral(".desktop"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=/bin/true\n").arg(name).toUtf8());
}
} // namespace

// The settings screen's "Apps outside the VPN" in the real window, with a stand-in user
// manager on a bus of the test's own and korvessa-tunneld in its simulated mode.
class TestSettingsOutsideApps : public QObject {
    Q_OBJECT
    std::unique_ptr<devbackend::DevBackend> m_backend;
    QTemporaryDir m_dir;
    PrivateSessionBus m_bus;
    StandInManager m_manager;
    QProcess m_tunneld;
    QByteArray m_tunneldLog;
    std::unique_ptr<host::HostWindow> m_host;

    QQuickWindow *window() const { return m_host->window(); }
    QQuickItem *item(const QString &name) const { return ui::findItem(window(), name); }
    void openSection()
    {
        ui::tap(item(QStringLiteral("menuButton")));
        QTRY_VERIFY(item(QStringLiteral("settingScreen")));
        QTRY_VERIFY(item(QStringLiteral("outsideToggleRow")));
        ui::tap(item(QStringLiteral("outsideToggleRow")));
        QTRY_VERIFY(item(QStringLiteral("outsideSearchField")));
    }
    int shownApps() const { return item(QStringLiteral("outsideApps"))->property("count").toInt(); }
    bool tunneldSaid(const QByteArray &text)
    {
        m_tunneldLog += m_tunneld.readAll();
        return m_tunneldLog.contains(text);
    }

private slots:
    void initTestCase()
    {
        useClientIdentity();
        // The applications offered are the test's alone.
        const QString data = m_dir.filePath(QStringLiteral("share"));
        writeEntry(data + QStringLiteral("/applications"), QStringLiteral("org.example.Racer"), QStringLiteral("Racer Game"));
        writeEntry(data + QStringLiteral("/applications"), QStringLiteral("org.example.Bank"), QStringLiteral("Bank"));
        qputenv("XDG_DATA_DIRS", data.toUtf8());

        QVERIFY(m_bus.start());
        qDBusRegisterMetaType<UnitProcess>();
        qDBusRegisterMetaType<QList<UnitProcess>>();
        QVERIFY(m_bus.connection().registerObject(QStringLiteral("/org/freedesktop/systemd1"), &m_manager,
                                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        QVERIFY(m_bus.connection().registerService(QStringLiteral("org.freedesktop.systemd1")));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());

        m_backend = std::make_unique<devbackend::DevBackend>();
        QVERIFY(m_backend->listen());
        const QString base = m_backend->baseUrl().toString();
        useServicesForClient(base, base, base);
        const QString socket = m_dir.filePath(QStringLiteral("tunneld.sock"));
        qputenv("KORVESSA_TUNNEL_SOCKET", socket.toUtf8());
        m_tunneld.setProcessChannelMode(QProcess::MergedChannels);
        m_tunneld.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_tunneld.start(QStringLiteral(KORVESSA_BIN_DIR "/korvessa-tunneld"), {QStringLiteral("--simulate"), QStringLiteral("--socket"), socket});
        QVERIFY(m_tunneld.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 5000);

        const QString token = signInAtDevBackend(*m_backend);
        clearAppData();
        QDir().mkpath(appDataFolder());
        QFile prefs(appDataFolder() + QStringLiteral("/preferences.json"));
        QVERIFY(prefs.open(QIODevice::WriteOnly));
        const QString record =
            QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("access_token"), token}}).toJson(QJsonDocument::Compact));
        prefs.write(QJsonDocument(QJsonObject{{QStringLiteral("korvessa.keyAuthorizedAccount"), record}}).toJson());
        prefs.close();
        m_host = ui::startClient();
        QVERIFY(m_host);
        QTRY_COMPARE_WITH_TIMEOUT(ui::rootScreen(window()), QStringLiteral("homeScreen"), 8000);
    }
    void cleanupTestCase()
    {
        m_host.reset();
        if (m_tunneld.state() != QProcess::NotRunning) {
            m_tunneld.terminate();
            m_tunneld.waitForFinished();
        }
    }

    // The entries are read when the section opens, not with the window.
    void listedWhenOpened()
    {
        QVERIFY(!OutsideVpnApps::shared().loaded());
        openSection();
        QTRY_COMPARE(shownApps(), 2);
        QVERIFY(item(QStringLiteral("outsideApp_org.example.Racer")));
        // The watch of the user manager started after the first frame.
        QTRY_VERIFY(OutsideVpnApps::shared().scopesWatched());
        QTRY_VERIFY(!item(QStringLiteral("outsideNote"))->property("text").toString().contains(QStringLiteral("korvessa-vpn-exclude")));
        QVERIFY(item(QStringLiteral("outsideNote"))->property("text").toString().contains(QStringLiteral("Block connections without VPN")));
    }

    void searchFilters_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("shown");
        QTest::newRow("part of a name, any case") << QStringLiteral("gAm") << 1;
        QTest::newRow("nothing") << QString() << 2;
        QTest::newRow("no name holds it") << QStringLiteral("zz") << 0;
    }
    void searchFilters()
    {
        QFETCH(QString, typed);
        QFETCH(int, shown);
        QQuickItem *field = item(QStringLiteral("outsideSearchField"));
        field->forceActiveFocus();
        field->setProperty("text", QString());
        QTest::keyClicks(window(), typed);
        QTRY_COMPARE(shownApps(), shown);
        QCOMPARE(item(QStringLiteral("outsideEmpty"))->isVisible(), shown == 0);
        field->setProperty("text", QString());
        QTest::keyClicks(window(), QStringLiteral(" "));
        QTest::keyClick(window(), Qt::Key_Backspace);
        QTRY_COMPARE(shownApps(), 2);
    }

    // A new scope of a chosen app reaches the service; one of an app not chosen does not.
    void newScopeOfChosenAppGoesOut()
    {
        ui::tap(item(QStringLiteral("outsideApp_org.example.Racer")));
        QTRY_VERIFY(OutsideVpnApps::shared().isChosen(QStringLiteral("org.example.Racer")));
        QProcess bank, racer;
        for (QProcess *p : {&bank, &racer}) {
            p->start(QStringLiteral("sleep"), {QStringLiteral("30")});
            QVERIFY(p->waitForStarted());
        }
        m_manager.announce(QStringLiteral("app-gnome-org.example.Bank-41.scope"), {uint(bank.processId())});
        m_manager.announce(QStringLiteral("app-gnome-org.example.Racer-42.scope"), {uint(racer.processId())});
        // The service checks it as its own: taken out, or (for a test run as root) refused as
        // a process of root; either way it was asked for this pid alone.
        const QByteArray racerPid = "process " + QByteArray::number(racer.processId());
        QTRY_VERIFY_WITH_TIMEOUT(tunneldSaid(racerPid), 5000);
        QVERIFY(!tunneldSaid("process " + QByteArray::number(bank.processId())));
        bank.kill();
        racer.kill();
        bank.waitForFinished();
        racer.waitForFinished();
        QTest::qWait(300);
        ui::saveScreenshot(window(), QStringLiteral("settings-apps-outside"));
    }

    // The choice is in the preferences file, and a screen opened again shows it.
    void rememberedAcrossReopening()
    {
        QFile prefs(appDataFolder() + QStringLiteral("/preferences.json"));
        QTRY_VERIFY(prefs.open(QIODevice::ReadOnly)
                    && QJsonDocument::fromJson(prefs.readAll()).object().value(QStringLiteral("korvessa.keyOutsideVpnApps"))
                           == QJsonArray{QStringLiteral("org.example.Racer")});
        Navigator::shared().back();
        QTRY_VERIFY(!item(QStringLiteral("settingScreen")));
        openSection();
        QTRY_VERIFY(item(QStringLiteral("outsideApp_org.example.Racer")));
        QVERIFY(item(QStringLiteral("outsideApp_org.example.Racer"))->property("checked").toBool());
        QVERIFY(!item(QStringLiteral("outsideApp_org.example.Bank"))->property("checked").toBool());
    }
};

QTEST_MAIN(TestSettingsOutsideApps)
#include "tst_settings_outside_apps.moc"
