#include "tunneld/leak_guard.h"
#include "tunneld/tunnel_service.h"
#include "tunneld/wg_quick_text.h"

#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {
const QString kKey = QStringLiteral("YEocP0e2o1WT5GlvBvQzVF7EeR6z9aCk8ANq5ojnO3U=");

QString config(const QString &address, const QString &allowed, const QString &endpoint = QStringLiteral("203.0.113.7:51820"))
{
    return QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = %2\nDNS = 10.66.0.1\n\n[Peer]\nPublicKey = %1\n"
                          "AllowedIPs = %3\nEndpoint = %4\n")
        .arg(kKey, address, allowed, endpoint);
}

// One client of the service, keeping every message it is sent.
class Client {
public:
    explicit Client(const QString &path)
    {
        QObject::connect(&m_socket, &QLocalSocket::readyRead, [this] {
            while (m_socket.canReadLine())
                messages.append(QJsonDocument::fromJson(m_socket.readLine()).object());
        });
        m_socket.connectToServer(path);
        m_socket.waitForConnected(2000);
    }
    QJsonObject request(const QString &method, const QJsonObject &args = {})
    {
        const int id = ++m_id;
        m_socket.write(QJsonDocument(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("method"), method},
                                                 {QStringLiteral("args"), args}})
                           .toJson(QJsonDocument::Compact)
                       + '\n');
        const auto answer = [&] {
            for (const QJsonObject &m : std::as_const(messages))
                if (m.value(QStringLiteral("id")).toInt() == id)
                    return m;
            return QJsonObject();
        };
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!answer().isEmpty(), 10000); }();
        return answer();
    }
    QJsonObject lastEvent(const QString &kind) const
    {
        for (auto m = messages.crbegin(); m != messages.crend(); ++m)
            if (m->value(QStringLiteral("event")).toString() == kind)
                return *m;
        return {};
    }
    QString stage() const { return lastEvent(QStringLiteral("stage")).value(QStringLiteral("stage")).toString(); }
    QList<QJsonObject> messages;

private:
    QLocalSocket m_socket;
    int m_id = 0;
};

// The service with the simulated driver and firewall, over folders that outlive it, as
// the real service's do across a restart.
struct Service {
    Service(const QTemporaryDir &dir)
    {
        auto driver = std::make_unique<tunneld::SimulatedDriver>();
        auto firewall = std::make_unique<tunneld::SimulatedFirewall>();
        simulated = driver.get();
        guard = firewall.get();
        service = std::make_unique<tunneld::TunnelService>(
            std::move(driver), std::move(firewall),
            tunneld::ServiceFolders{dir.filePath(QStringLiteral("run")), dir.filePath(QStringLiteral("state"))}, QSet<uint>{},
            QSet<uint>{}, std::chrono::seconds(5));
        socket = dir.filePath(QStringLiteral("s%1.sock").arg(++count));
        service->listen(socket);
    }
    tunneld::SimulatedDriver *simulated = nullptr;
    tunneld::SimulatedFirewall *guard = nullptr;
    std::unique_ptr<tunneld::TunnelService> service;
    QString socket;
    static inline int count = 0;
};
} // namespace

class TestLeakGuard : public QObject {
    Q_OBJECT

private slots:
    void configText()
    {
        const QString text = config(QStringLiteral("10.66.0.2/32"), QStringLiteral("0.0.0.0/0"), QStringLiteral("vpn.example.org:51820"));
        const QString marked = tunneld::withFirewallMark(text, 0x4b56);
        QVERIFY(marked.contains(QStringLiteral("[Interface]\nFwMark = 0x4b56\nPrivateKey")));
        QCOMPARE(tunneld::endpointHostName(text), std::optional<QString>(QStringLiteral("vpn.example.org")));
        QCOMPARE(tunneld::endpointHostName(config({}, {}, QStringLiteral("[2001:db8::1]:51820"))), std::nullopt);
        QCOMPARE(tunneld::endpointHostName(config({}, {}, QStringLiteral("198.51.100.4:51820"))), std::nullopt);
        const QString resolved = tunneld::withEndpointAddress(text, QStringLiteral("VPN.example.org"), QStringLiteral("2001:db8::7"));
        QCOMPARE(tunneld::configValues(resolved, QStringLiteral("peer"), QStringLiteral("endpoint")),
                 QStringList{QStringLiteral("[2001:db8::7]:51820")});
        QVERIFY(!tunneld::withoutDns(text).contains(QStringLiteral("DNS")));
        QCOMPARE(tunneld::withoutDns(text).count(QLatin1Char('\n')), text.count(QLatin1Char('\n')) - 1);
    }

    void routes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QStringList>("prefixes");
        QTest::addColumn<bool>("everything");
        QTest::newRow("one host") << "10.66.0.2/32" << "10.66.0.1/32" << QStringList{"10.66.0.2"} << QStringList{"10.66.0.1/32"} << false;
        QTest::newRow("host bits and a doubled prefix")
            << "10.66.0.2/24, fd00::2/64" << "10.66.0.7/24, 10.66.0.0/24, fd00::9/64" << QStringList{"10.66.0.2", "fd00::2"}
            << QStringList{"10.66.0.0/24", "fd00::/64"} << false;
        QTest::newRow("IPv4 default route") << "10.66.0.2/32" << "0.0.0.0/0" << QStringList{"10.66.0.2"} << QStringList{"0.0.0.0/0"} << true;
        QTest::newRow("IPv6 default route only") << "10.66.0.2/32, fd00::2/128" << "10.66.0.0/24, ::/0"
                                                 << QStringList{"10.66.0.2", "fd00::2"} << QStringList{"10.66.0.0/24", "::/0"} << true;
        QTest::newRow("a scoped address is left out") << "fe80::2%eth0/64, 10.66.0.2/32" << "10.66.0.1/32"
                                                      << QStringList{"10.66.0.2"} << QStringList{"10.66.0.1/32"} << false;
    }

    void routes()
    {
        QFETCH(QString, address);
        QFETCH(QString, allowed);
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, prefixes);
        QFETCH(bool, everything);
        const tunneld::TunnelRoutes routes = tunneld::TunnelRoutes::fromConfig(QStringLiteral("korvessa_vpn_DE"), config(address, allowed));
        QCOMPARE(routes.addresses, addresses);
        QCOMPARE(routes.routedPrefixes, prefixes);
        QCOMPARE(routes.routesEverything(), everything);
        // What a restarted service reads back is what was written.
        const std::optional<tunneld::TunnelRoutes> back = tunneld::TunnelRoutes::fromJson(routes.toJson());
        QVERIFY(back);
        QCOMPARE(back->routedPrefixes, prefixes);
        QVERIFY(!tunneld::TunnelRoutes::fromJson({{QStringLiteral("interface"), QStringLiteral("eth0")}}));
    }

    // nft itself reads every form of the guard, in a network namespace of the test's own
    // (check mode: nothing is put in place even there).
    void nftReadsTheGuard_data()
    {
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<bool>("block");
        QTest::addColumn<bool>("local");
        QTest::newRow("split") << "10.66.0.1/32, fd66::/64" << false << false;
        QTest::newRow("full, IPv4 only") << "0.0.0.0/0" << false << false;
        QTest::newRow("full, both, local network") << "0.0.0.0/0, ::/0" << false << true;
        QTest::newRow("split under the block") << "10.66.0.1/32" << true << false;
        QTest::newRow("block alone, local network") << "" << true << true;
    }

    void nftReadsTheGuard()
    {
        QFETCH(QString, allowed);
        QFETCH(bool, block);
        QFETCH(bool, local);
        if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/sbin/nft")))
            QSKIP("checking with nft needs root and nft");
        tunneld::GuardPolicy policy{std::nullopt, block, local};
        if (!allowed.isEmpty())
            policy.tunnel = tunneld::TunnelRoutes::fromConfig(QStringLiteral("korvessa_vpn_DE"),
                                                              config(QStringLiteral("10.66.0.2/32, fd66::2/128"), allowed));
        QProcess nft;
        nft.setProcessChannelMode(QProcess::MergedChannels);
        nft.start(QStringLiteral("unshare"), {QStringLiteral("--net"), QStringLiteral("/usr/sbin/nft"), QStringLiteral("-c"),
                                              QStringLiteral("-f"), QStringLiteral("-")});
        nft.write(tunneld::guardBatch(policy));
        nft.closeWriteChannel();
        QVERIFY(nft.waitForFinished());
        QVERIFY2(nft.exitCode() == 0, nft.readAll().constData());
    }

    // When the guard holds: from a start until the user's stop, through a lost tunnel and
    // a restart of the service, and while disconnected with the block on.
    void guardFollowsTheTunnel()
    {
        QTemporaryDir dir;
        auto first = std::make_unique<Service>(dir);
        auto client = std::make_unique<Client>(first->socket);
        QTRY_COMPARE(client->stage(), QStringLiteral("disconnected"));
        QCOMPARE(client->lastEvent(QStringLiteral("stage")).value(QStringLiteral("guard")), QJsonValue(false));
        client->request(QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), QStringLiteral("korvessa_vpn_DE")}});
        const QJsonObject started = client->request(
            QStringLiteral("start"), {{QStringLiteral("wgQuickConfig"), config(QStringLiteral("10.66.0.2/32"), QStringLiteral("10.66.0.0/24"),
                                                                               QStringLiteral("vpn.example.org:51820"))}});
        QCOMPARE(started.value(QStringLiteral("result")), QJsonValue(true));
        QVERIFY(first->guard->batch().contains("oifname \"korvessa_vpn_DE\" accept"));
        QVERIFY(first->guard->batch().contains("ip daddr 10.66.0.0/24 jump refuse"));
        QTRY_COMPARE(client->stage(), QStringLiteral("connected"));
        QCOMPARE(client->lastEvent(QStringLiteral("stage")).value(QStringLiteral("guard")), QJsonValue(true));

        // Lost behind the user's back: the guard stays, and so it does across a restart.
        first->simulated->vanish();
        QTRY_COMPARE_WITH_TIMEOUT(client->stage(), QStringLiteral("connection_lost"), 5000);
        QVERIFY(!first->guard->batch().isEmpty());
        client.reset();
        first.reset();
        auto second = std::make_unique<Service>(dir);
        client = std::make_unique<Client>(second->socket);
        QTRY_COMPARE(client->stage(), QStringLiteral("connection_lost"));
        QTRY_VERIFY(second->guard->batch().contains("oifname \"korvessa_vpn_DE\" accept"));
        QCOMPARE(client->request(QStringLiteral("status")).value(QStringLiteral("result")).toObject().value(QStringLiteral("guard")),
                 QJsonValue(true));

        // The user's stop lifts it.
        client->request(QStringLiteral("stop"));
        QCOMPARE(client->stage(), QStringLiteral("disconnected"));
        QVERIFY(second->guard->batch().isEmpty());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("run/guard.json"))));

        // The block holds with no tunnel, from the next start of the service on too.
        const QJsonObject on = client->request(QStringLiteral("settings"), {{QStringLiteral("blockWithoutVpn"), true}});
        QCOMPARE(on.value(QStringLiteral("result")).toObject(),
                 (QJsonObject{{QStringLiteral("blockWithoutVpn"), true}, {QStringLiteral("allowLocalNetwork"), false}}));
        QCOMPARE(client->lastEvent(QStringLiteral("settings")).value(QStringLiteral("guard")), QJsonValue(true));
        QVERIFY(second->guard->batch().contains("jump refuse"));
        QVERIFY(!second->guard->batch().contains("korvessa_vpn_DE"));
        client.reset();
        second.reset();
        Service third(dir);
        Client again(third.socket);
        QTRY_VERIFY(third.guard->batch().contains("jump refuse"));
        QCOMPARE(again.request(QStringLiteral("settings")).value(QStringLiteral("result")).toObject().value(QStringLiteral("blockWithoutVpn")),
                 QJsonValue(true));
        const QJsonObject wrong = again.request(QStringLiteral("settings"), {{QStringLiteral("allowLocalNetwork"), QStringLiteral("yes")}});
        QCOMPARE(wrong.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(), QStringLiteral("invalid_argument"));
        again.request(QStringLiteral("settings"), {{QStringLiteral("blockWithoutVpn"), false}});
        QVERIFY(third.guard->batch().isEmpty());
    }

    // A start whose guard cannot be put in place does not bring the tunnel up.
    void noTunnelWithoutItsGuard()
    {
        QTemporaryDir dir;
        class FailingFirewall : public tunneld::Firewall {
        public:
            QCoro::Task<> apply(QByteArray) override { throw std::runtime_error("the leak guard cannot be put in place: nft failed"); }
            QCoro::Task<> lift() override { co_return; }
        };
        auto driver = std::make_unique<tunneld::SimulatedDriver>();
        tunneld::SimulatedDriver *simulated = driver.get();
        tunneld::TunnelService service(std::move(driver), std::make_unique<FailingFirewall>(), {}, {}, {}, std::chrono::seconds(5));
        const QString path = dir.filePath(QStringLiteral("s.sock"));
        QVERIFY(service.listen(path));
        Client client(path);
        client.request(QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), QStringLiteral("korvessa_vpn_DE")}});
        const QJsonObject answer = client.request(
            QStringLiteral("start"), {{QStringLiteral("wgQuickConfig"), config(QStringLiteral("10.66.0.2/32"), QStringLiteral("0.0.0.0/0"))}});
        QCOMPARE(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString(),
                 QStringLiteral("the leak guard cannot be put in place: nft failed"));
        QCOMPARE(client.stage(), QStringLiteral("no_connection"));
        QVERIFY(simulated->runningTunnel().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestLeakGuard)
#include "tst_leak_guard.moc"
