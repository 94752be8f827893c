// korvessa-tunneld against a member who wants to take it from the others: a flood of
// large requests while starts wait, and another client's "initialize" in bursts.
#include "tunneld/service_client.h"
#include "tunneld/tunnel_service.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <unistd.h>

namespace {
const QString kKey = QStringLiteral("YEocP0e2o1WT5GlvBvQzVF7EeR6z9aCk8ANq5ojnO3U=");

QString config()
{
    return QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = 10.66.0.2/32\n[Peer]\nPublicKey = %1\nAllowedIPs = 10.66.0.0/24\n"
                          "Endpoint = 203.0.113.7:51820\n")
        .arg(kKey);
}

QByteArray line(int id, const QString &method, const QJsonObject &args)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("args"), args}})
        .toJson(QJsonDocument::Compact);
}

// The most the process ever held in memory, in KiB (VmHWM).
qint64 peakResidentKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("VmHWM:\\s+(\\d+) kB")).match(QString::fromLatin1(status.readAll()));
    return match.hasMatch() ? match.captured(1).toLongLong() : -1;
}
} // namespace

class TestHostileMember : public QObject {
    Q_OBJECT

private slots:
    // While ten starts wait, one member floods the service with settings lines of
    // 60 KiB: the requests waiting are bounded, the flood hears "busy", and the service
    // stays small.
    void memoryUnderFlood()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("s.sock"));
        QProcess service;
        service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        service.start(
            QStringLiteral(KORVESSA_BIN_DIR "/korvessa-tunneld"),
            {QStringLiteral("--simulate"), QStringLiteral("--socket"), path, QStringLiteral("--allow-user"), QString::number(::getuid())});
        QVERIFY(service.waitForStarted());
        const auto stopService = qScopeGuard([&] {
            service.kill();
            service.waitForFinished();
        });
        QTRY_VERIFY(QFile::exists(path));

        std::vector<std::unique_ptr<ServiceClient>> starters;
        // Ten, four and one: within the 16 connections of one user.
        for (int n = 0; n < 10; ++n) {
            starters.push_back(std::make_unique<ServiceClient>(path));
            starters.back()->send(
                line(1, QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), QStringLiteral("korvessa_vpn_DE")}}));
            starters.back()->send(line(2, QStringLiteral("start"), {{QStringLiteral("wgQuickConfig"), config()}}));
        }
        const QByteArray padding(60 * 1024, 'x');
        std::vector<std::unique_ptr<ServiceClient>> flood;
        for (int n = 0; n < 4; ++n)
            flood.push_back(std::make_unique<ServiceClient>(path));
        int sent = 0;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 3000) {
            for (const auto &client : flood) {
                // As fast as the service takes them in.
                while (client->socket.state() == QLocalSocket::ConnectedState && client->socket.bytesToWrite() < 1024 * 1024)
                    client->socket.write(
                        line(++sent, QStringLiteral("settings"), {{QStringLiteral("padding"), QString::fromLatin1(padding)}}) + '\n');
            }
            QTest::qWait(5);
        }
        const qint64 peak = peakResidentKiB(service.processId());
        qsizetype busy = 0;
        for (const auto &client : flood)
            busy += std::count_if(client->messages.cbegin(), client->messages.cend(), [](const QJsonObject &m) {
                return m.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")) == QStringLiteral("busy");
            });
        qInfo() << sent << "settings lines of 60 KiB sent," << busy << "answered busy; the service's peak:" << peak / 1024 << "MiB";
        QVERIFY(peak > 0);
        // Under AddressSanitizer the peak also counts its shadow memory and its quarantine of
        // freed blocks: the bound is for the program as it ships, the ordinary build.
#if !defined(__SANITIZE_ADDRESS__)
        QVERIFY2(peak < 64 * 1024, qPrintable(QString::number(peak)));
#endif
        QVERIFY(busy > 0);
        // The others are still served, and every start got its answer.
        ServiceClient other(path);
        QVERIFY(other.request(QStringLiteral("status")).contains(QStringLiteral("result")));
        for (const auto &starter : starters)
            QTRY_VERIFY_WITH_TIMEOUT(!starter->answer(2).isEmpty(), 20000);
    }

    // Another client's "initialize", good names and bad ones in bursts, changes nothing
    // of this client's: each of its starts comes up under the name it gave.
    void initializeBelongsToItsClient()
    {
        QTemporaryDir dir;
        auto driver = std::make_unique<tunneld::SimulatedDriver>();
        tunneld::SimulatedDriver *simulated = driver.get();
        tunneld::TunnelService service(std::move(driver), std::make_unique<tunneld::SimulatedFirewall>(), {}, {}, {},
                                       std::chrono::seconds(5));
        const QString path = dir.filePath(QStringLiteral("s.sock"));
        QVERIFY(service.listen(path));
        ServiceClient mine(path);
        ServiceClient other(path);
        int otherId = 0;
        QTimer bursts;
        connect(&bursts, &QTimer::timeout, this, [&] {
            for (const char *name : {"eth0", "korvessa_vpn_XX"})
                other.send(line(++otherId, QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), QLatin1String(name)}}));
        });
        bursts.start(5);
        for (int connect = 0; connect < 20; ++connect) {
            const QJsonObject initialized =
                mine.request(QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), QStringLiteral("korvessa_vpn_DE")}});
            QVERIFY(initialized.contains(QStringLiteral("result")));
            const QJsonObject started = mine.request(QStringLiteral("start"), {{QStringLiteral("wgQuickConfig"), config()}});
            QCOMPARE(started.value(QStringLiteral("result")), QJsonValue(true));
            QCOMPARE(simulated->runningTunnel(), QStringLiteral("korvessa_vpn_DE"));
        }
        bursts.stop();
        QVERIFY(otherId > 100);
        QCOMPARE(mine.request(QStringLiteral("stop")).value(QStringLiteral("result")), QJsonValue(true));
    }
};

QTEST_GUILESS_MAIN(TestHostileMember)
#include "tst_tunneld_hostile.moc"
