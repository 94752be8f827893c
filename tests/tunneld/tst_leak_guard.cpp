/*
 * Tests the leak guard, the firewall rules that keep traffic from leaving beside the tunnel, in
 * one of two ways. Normally the service runs inside the test with a simulated driver and firewall,
 * and the checks are on config text, routes, rule text and answers to clients. With the client
 * namespace named in the environment, the real service runs there instead, is driven over its
 * socket, and nft counters show which probe packets arrived plain and which through the tunnel.
 * Those tests share one namespace and the service's folders, so cleanup() has to bring both back
 * to nothing after each.
 */
#include "real_peer.h"
#include "tunneld/leak_guard.h"
#include "tunneld/service_client.h"
#include "tunneld/tunnel_service.h"
#include "tunneld/wg_quick_text.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Fills both the PrivateKey and the PublicKey line in config() below. The configs made with it go
// to the parsers and the simulated driver, so no handshake depends on it.
const QString kKey = QStringLiteral("YEocP0e2o1WT5GlvBvQzVF7EeR6z9aCk8ANq5ojnO3U=");

// Builds a wg-quick config with one peer. The default endpoint is a numeric address; tests about
// name resolution pass a host name instead. All four values go in with one arg() call, which fills
// the places in a single pass, so a % inside a value such as fe80::2%eth0 is not read as a place
// marker. TestLeakTable has a config() of its own that hides this one.
QString config(const QString &address, const QString &allowed, const QString &endpoint = QStringLiteral("203.0.113.7:51820"))
{
    return QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = %2\nDNS = 10.66.0.1\n\n[Peer]\nPublicKey = %1\n"
                          "AllowedIPs = %3\nEndpoint = %4\n")
        .arg(kKey, address, allowed, endpoint);
}

// The service with the simulated driver and firewall, over folders that outlive it, as
// the real service's do across a restart.
struct Service {
    // The raw pointers are taken before the moves, because the unique_ptrs are empty afterwards.
    // Both objects then belong to the service, so the pointers must not be used once it has gone.
    Service(const QTemporaryDir &dir)
    {
        auto driver = std::make_unique<tunneld::SimulatedDriver>();
        auto firewall = std::make_unique<tunneld::SimulatedFirewall>();
        simulated = driver.get();
        guard = firewall.get();
        service = std::make_unique<tunneld::TunnelService>(
            std::move(driver), std::move(firewall),
            tunneld::ServiceFolders{dir.filePath(QStringLiteral("run")), dir.filePath(QStringLiteral("state"))}, QSet<uint>{}, QSet<uint>{},
            std::chrono::seconds(5));
        // A new socket name for each instance, s1.sock, then s2.sock, while the run and state
        // folders under dir stay the same. That is how a second Service over the same dir plays
        // the restarted one.
        socket = dir.filePath(QStringLiteral("s%1.sock").arg(++count));
        service->listen(socket);
    }
    tunneld::SimulatedDriver *simulated = nullptr;
    // The tests read its batch() as the rules in force; an empty batch means that no guard is in
    // place.
    tunneld::SimulatedFirewall *guard = nullptr;
    std::unique_ptr<tunneld::TunnelService> service;
    QString socket;
    // Shared by the whole program: exclusionRequests() also raises it for its own socket names.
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
        // The mark goes directly under the section header, ahead of the keys already there. It is
        // the same number that the guard's rules set on traffic from the exclusion cgroup, as
        // exclusionRequests() checks.
        QVERIFY(marked.contains(QStringLiteral("[Interface]\nFwMark = 0x4b56\nPrivateKey")));
        // A name is reported without its port. Numeric endpoints, bracketed IPv6 included, give
        // nullopt because there is nothing to resolve.
        QCOMPARE(tunneld::endpointHostName(text), std::optional<QString>(QStringLiteral("vpn.example.org")));
        QCOMPARE(tunneld::endpointHostName(config({}, {}, QStringLiteral("[2001:db8::1]:51820"))), std::nullopt);
        QCOMPARE(tunneld::endpointHostName(config({}, {}, QStringLiteral("198.51.100.4:51820"))), std::nullopt);
        // Two rules in one call: the host is matched without regard to case, and an IPv6 address
        // gains brackets. Without them the colons of 2001:db8::7 would run into the port, where
        // [2001:db8::7]:51820 is clear.
        const QString resolved = tunneld::withEndpointAddress(text, QStringLiteral("VPN.example.org"), QStringLiteral("2001:db8::7"));
        QCOMPARE(tunneld::configValues(resolved, QStringLiteral("peer"), QStringLiteral("endpoint")),
                 QStringList{QStringLiteral("[2001:db8::7]:51820")});
        QVERIFY(!tunneld::withoutDns(text).contains(QStringLiteral("DNS")));
        // Exactly one line goes, its newline included, so the rest of the config keeps its layout.
        QCOMPARE(tunneld::withoutDns(text).count(QLatin1Char('\n')), text.count(QLatin1Char('\n')) - 1);
    }

    void routes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("allowed");
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<QStringList>("prefixes");
        QTest::addColumn<bool>("everything");
        QTest::newRow("one host") << "10.66.0.2/32"
                                  << "10.66.0.1/32" << QStringList{"10.66.0.2"} << QStringList{"10.66.0.1/32"} << false;
        QTest::newRow("host bits and a doubled prefix") << "10.66.0.2/24, fd00::2/64"
                                                        << "10.66.0.7/24, 10.66.0.0/24, fd00::9/64" << QStringList{"10.66.0.2", "fd00::2"}
                                                        << QStringList{"10.66.0.0/24", "fd00::/64"} << false;
        QTest::newRow("IPv4 default route") << "10.66.0.2/32"
                                            << "0.0.0.0/0" << QStringList{"10.66.0.2"} << QStringList{"0.0.0.0/0"} << true;
        // A default route of either family is enough for routesEverything(), even when the other
        // family has just a small prefix.
        QTest::newRow("IPv6 default route only")
            << "10.66.0.2/32, fd00::2/128"
            << "10.66.0.0/24, ::/0" << QStringList{"10.66.0.2", "fd00::2"} << QStringList{"10.66.0.0/24", "::/0"} << true;
        QTest::newRow("a scoped address is left out") << "fe80::2%eth0/64, 10.66.0.2/32"
                                                      << "10.66.0.1/32" << QStringList{"10.66.0.2"} << QStringList{"10.66.0.1/32"} << false;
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
        // Checked first, because the next line reads through the optional.
        QVERIFY(back);
        QCOMPARE(back->routedPrefixes, prefixes);
        // An object holding just this interface entry gives nullopt, not routes with empty lists.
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
        // The empty AllowedIPs column means there is no tunnel at all, so the rules come from the
        // block and the local network setting alone.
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
        // With an empty column policy.tunnel stays nullopt. Otherwise the routes come from a
        // config, the same way a client's start hands them over as text.
        if (!allowed.isEmpty())
            policy.tunnel = tunneld::TunnelRoutes::fromConfig(QStringLiteral("korvessa_vpn_DE"),
                                                              config(QStringLiteral("10.66.0.2/32, fd66::2/128"), allowed));
        QProcess nft;
        // nft writes its complaints to standard error; merged into one channel they show up in the
        // message of the last check.
        nft.setProcessChannelMode(QProcess::MergedChannels);
        nft.start(
            QStringLiteral("unshare"),
            {QStringLiteral("--net"), QStringLiteral("/usr/sbin/nft"), QStringLiteral("-c"), QStringLiteral("-f"), QStringLiteral("-")});
        nft.write(tunneld::guardBatch(policy));
        // With "-f -" nft reads its rules up to the end of input. Were the channel left open, it
        // would keep waiting and waitForFinished() would time out.
        nft.closeWriteChannel();
        QVERIFY(nft.waitForFinished());
        QVERIFY2(nft.exitCode() == 0, nft.readAll().constData());
    }

    // When the guard holds: from a start until the user's stop, through a lost tunnel and
    // a restart of the service, and while disconnected with the block on.
    void guardFollowsTheTunnel()
    {
        // One folder under three services in turn: each later one starts from what the one before
        // left in run and state. Client and service are held by pointers so that both can be
        // dropped in the middle of the test, the client first.
        QTemporaryDir dir;
        auto first = std::make_unique<Service>(dir);
        auto client = std::make_unique<ServiceClient>(first->socket);
        QTRY_COMPARE(client->stage(), QStringLiteral("disconnected"));
        // Disconnected and with the block off there is nothing to guard, and the stage event says
        // so.
        QCOMPARE(client->lastEvent(QStringLiteral("stage")).value(QStringLiteral("guard")), QJsonValue(false));
        client->request(QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), QStringLiteral("korvessa_vpn_DE")}});
        const QJsonObject started = client->request(
            QStringLiteral("start"),
            {{QStringLiteral("wgQuickConfig"),
              config(QStringLiteral("10.66.0.2/32"), QStringLiteral("10.66.0.0/24"), QStringLiteral("vpn.example.org:51820"))}});
        QCOMPARE(started.value(QStringLiteral("result")), QJsonValue(true));
        // Looked at right after the answer, with no waiting: the guard has to be in place by the
        // time start is answered, not once the tunnel is connected.
        QVERIFY(first->guard->batch().contains("oifname \"korvessa_vpn_DE\" accept"));
        // This tunnel routes one prefix, so that prefix is what gets refused when it would leave
        // by another interface.
        QVERIFY(first->guard->batch().contains("ip daddr 10.66.0.0/24 jump refuse"));
        QTRY_COMPARE(client->stage(), QStringLiteral("connected"));
        QCOMPARE(client->lastEvent(QStringLiteral("stage")).value(QStringLiteral("guard")), QJsonValue(true));

        // Lost behind the user's back: the service brings it back, three times a minute at
        // most; then its traffic stays blocked, and so it does across a restart.
        const auto stageEvents = [&](const QString &stage) { return client->stageCount(stage); };
        // The reconnect event is waited for before the stage. Until the service notices the loss,
        // the last stage is still the old "connected", and a check of the stage alone would pass
        // too early. After loss n there must have been n reconnect events.
        for (int restart = 1; restart <= tunneld::TunnelService::restartsPerMinute; ++restart) {
            first->simulated->vanish();
            QTRY_COMPARE_WITH_TIMEOUT(stageEvents(QStringLiteral("reconnect")), restart, 5000);
            QTRY_COMPARE_WITH_TIMEOUT(client->stage(), QStringLiteral("connected"), 5000);
            QCOMPARE(first->simulated->runningTunnel(), QStringLiteral("korvessa_vpn_DE"));
            // The time between the old tunnel and the new one is when traffic could slip out, so
            // the guard has to stay through each restart.
            QVERIFY(!first->guard->batch().isEmpty());
        }
        // One loss more than the limit. With three restarts allowed in a minute this is the fourth
        // loss, so the count of reconnect events must stay at three and the stage must end at
        // connection_lost.
        first->simulated->vanish();
        QTRY_COMPARE_WITH_TIMEOUT(client->stage(), QStringLiteral("connection_lost"), 5000);
        QCOMPARE(stageEvents(QStringLiteral("reconnect")), tunneld::TunnelService::restartsPerMinute);
        QCOMPARE(stageEvents(QStringLiteral("no_connection")), 1); // it gave up
        QVERIFY(!first->guard->batch().isEmpty());
        // No stop is sent here. The service simply goes away, which leaves its files in dir for
        // the next one to read.
        client.reset();
        first.reset();
        auto second = std::make_unique<Service>(dir);
        client = std::make_unique<ServiceClient>(second->socket);
        // The new service learned of the lost tunnel from the folders alone. Were it to come up as
        // "disconnected", the user's traffic would flow openly after a restart.
        QTRY_COMPARE(client->stage(), QStringLiteral("connection_lost"));
        QTRY_VERIFY(second->guard->batch().contains("oifname \"korvessa_vpn_DE\" accept"));
        QCOMPARE(client->request(QStringLiteral("status")).value(QStringLiteral("result")).toObject().value(QStringLiteral("guard")),
                 QJsonValue(true));

        // The user's stop lifts it.
        client->request(QStringLiteral("stop"));
        // No waiting here either: when stop is answered, the stage event has already been sent and
        // the guard lifted.
        QCOMPARE(client->stage(), QStringLiteral("disconnected"));
        QVERIFY(second->guard->batch().isEmpty());
        // The file goes together with the guard, so a service started next finds no tunnel to hold
        // traffic for.
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("run/guard.json"))));

        // The block holds with no tunnel, from the next start of the service on too.
        const QJsonObject on = client->request(QStringLiteral("settings"), {{QStringLiteral("blockWithoutVpn"), true}});
        // The answer carries all settings, not just the one that was sent: allowLocalNetwork was
        // left out of the request and comes back as false.
        QCOMPARE(on.value(QStringLiteral("result")).toObject(),
                 (QJsonObject{{QStringLiteral("blockWithoutVpn"), true}, {QStringLiteral("allowLocalNetwork"), false}}));
        QCOMPARE(client->lastEvent(QStringLiteral("settings")).value(QStringLiteral("guard")), QJsonValue(true));
        QVERIFY(second->guard->batch().contains("jump refuse"));
        // The tunnel was stopped, so the rules of the block must not leave an opening for its
        // interface.
        QVERIFY(!second->guard->batch().contains("korvessa_vpn_DE"));
        client.reset();
        second.reset();
        Service third(dir);
        ServiceClient again(third.socket);
        // Waited for with no request sent to change anything: the third service has to take the
        // block up from the stored settings by itself.
        QTRY_VERIFY(third.guard->batch().contains("jump refuse"));
        QCOMPARE(
            again.request(QStringLiteral("settings")).value(QStringLiteral("result")).toObject().value(QStringLiteral("blockWithoutVpn")),
            QJsonValue(true));
        // A string where a boolean belongs is turned down instead of being read as true or false.
        // A quiet misreading would change what the guard lets through.
        const QJsonObject wrong = again.request(QStringLiteral("settings"), {{QStringLiteral("allowLocalNetwork"), QStringLiteral("yes")}});
        QCOMPARE(wrong.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
                 QStringLiteral("invalid_argument"));
        again.request(QStringLiteral("settings"), {{QStringLiteral("blockWithoutVpn"), false}});
        // The block was the last reason for a guard, as no tunnel is up, so turning it off leaves
        // no rules.
        QVERIFY(third.guard->batch().isEmpty());
    }

    // "exclude" as a client meets it: the answers, and the cgroup named in the guard once
    // there is one.
    void exclusionRequests()
    {
        QTemporaryDir dir;
        // Starts a service around the given exclusions and hands its firewall out through guard.
        // That pointer is set before the firewall moves into the service, and it is good for as
        // long as that service lives.
        const auto serve = [&](std::unique_ptr<tunneld::Exclusions> exclusions, tunneld::SimulatedFirewall **guard) {
            auto firewall = std::make_unique<tunneld::SimulatedFirewall>();
            *guard = firewall.get();
            auto service = std::make_unique<tunneld::TunnelService>(
                std::make_unique<tunneld::SimulatedDriver>(), std::move(firewall), tunneld::ServiceFolders{}, QSet<uint>{}, QSet<uint>{},
                std::chrono::seconds(5), tunneld::ServiceLimits{}, std::move(exclusions));
            // Raises the count to make the name; the clients below use the count as it stands and
            // so reach the service started last. Another Service made in between would send them
            // to the wrong path.
            service->listen(dir.filePath(QStringLiteral("x%1.sock").arg(++Service::count)));
            return service;
        };
        // The error code of an answer, or an empty string when the answer is a result.
        const auto code = [](const QJsonObject &answer) {
            return answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
        };
        tunneld::SimulatedFirewall *guard = nullptr;
        auto service = serve(std::make_unique<tunneld::SimulatedExclusions>(), &guard);
        ServiceClient client(dir.filePath(QStringLiteral("x%1.sock").arg(Service::count)));
        const QJsonObject initialized =
            client.request(QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), QStringLiteral("korvessa_vpn_DE")}});
        QCOMPARE(initialized.value(QStringLiteral("result")).toObject().value(QStringLiteral("splitTunnelling")), QJsonValue(true));
        // "status" says the same, to a client that has named no tunnel.
        ServiceClient asking(dir.filePath(QStringLiteral("x%1.sock").arg(Service::count)));
        QCOMPARE(
            asking.request(QStringLiteral("status")).value(QStringLiteral("result")).toObject().value(QStringLiteral("splitTunnelling")),
            QJsonValue(true));
        // Pid 1 is a process that may not be taken out, hence "forbidden". The text "12" and the
        // number 1.5 are no pids at all, hence "invalid_argument". JSON numbers may have
        // fractions, and cutting 1.5 down would quietly turn it into pid 1.
        QCOMPARE(code(client.request(QStringLiteral("exclude"), {{QStringLiteral("pid"), 1}})), QStringLiteral("forbidden"));
        QCOMPARE(code(client.request(QStringLiteral("exclude"), {{QStringLiteral("pid"), QStringLiteral("12")}})),
                 QStringLiteral("invalid_argument"));
        QCOMPARE(code(client.request(QStringLiteral("exclude"), {{QStringLiteral("pid"), 1.5}})), QStringLiteral("invalid_argument"));
        client.request(
            QStringLiteral("start"),
            {{QStringLiteral("wgQuickConfig"), config(QStringLiteral("10.66.0.2/32, fd66::2/128"), QStringLiteral("0.0.0.0/0"))}});
        // With a cgroup to hand, the guard names it and marks the traffic of its sockets.
        QVERIFY(guard->batch().contains("socket cgroupv2 level 1 \"korvessa-vpn-exclusions\" meta mark set 0x4b56"));
        // A socket can pick the tunnel's address as its source before the mark sends its packets
        // out by another link. There they need an address of that link, as replies to fd66::2
        // would not find their way back.
        QVERIFY(guard->batch().contains("oifname != \"korvessa_vpn_DE\" ip6 saddr fd66::2 masquerade"));
        // Traffic passed on for other hosts or namespaces goes through netfilter's forward hook
        // and not its output hook, so it needs a chain of its own.
        QVERIFY(guard->batch().contains("chain forward {"));

        // From here until serve() sets it again, guard points to a firewall that has gone with its
        // service.
        service.reset();
        service = serve(std::make_unique<tunneld::SimulatedExclusions>(QStringLiteral("split tunnelling is not available: no cgroup v2")),
                        &guard);
        ServiceClient without(dir.filePath(QStringLiteral("x%1.sock").arg(Service::count)));
        const QJsonObject result =
            without.request(QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), QStringLiteral("korvessa_vpn_DE")}})
                .value(QStringLiteral("result"))
                .toObject();
        // A missing cgroup does not fail initialize. The answer says that split tunnelling is off
        // and gives the reason, and "status" below has to give the same reason.
        QCOMPARE(result.value(QStringLiteral("splitTunnelling")), QJsonValue(false));
        QCOMPARE(result.value(QStringLiteral("splitTunnellingProblem")).toString(),
                 QStringLiteral("split tunnelling is not available: no cgroup v2"));
        const QJsonObject status = without.request(QStringLiteral("status")).value(QStringLiteral("result")).toObject();
        QCOMPARE(status.value(QStringLiteral("splitTunnelling")), QJsonValue(false));
        QCOMPARE(status.value(QStringLiteral("splitTunnellingProblem")), result.value(QStringLiteral("splitTunnellingProblem")));
        // The test's own pid is certainly a live process. When the tests run as root it is also
        // one of root's, so the code expected below shows that availability is judged before the
        // process is.
        const QJsonObject refused = without.request(QStringLiteral("exclude"), {{QStringLiteral("pid"), qint64(::getpid())}});
        QCOMPARE(code(refused), QStringLiteral("not_available"));
        without.request(QStringLiteral("start"),
                        {{QStringLiteral("wgQuickConfig"), config(QStringLiteral("10.66.0.2/32"), QStringLiteral("0.0.0.0/0"))}});
        // Without a cgroup the start loses the exclusion rules and nothing else: the guard is
        // still put in place.
        QVERIFY(!guard->batch().contains("cgroupv2"));
        QVERIFY(!guard->batch().isEmpty());
    }

    // A start whose guard cannot be put in place does not bring the tunnel up.
    void noTunnelWithoutItsGuard()
    {
        QTemporaryDir dir;
        class FailingFirewall : public tunneld::Firewall {
        public:
            // Holds no co_await or co_return, so this is a plain function: the exception leaves
            // the call itself, before there is a task to await. lift() has a co_return and is a
            // coroutine.
            QCoro::Task<> apply(QByteArray) override { throw std::runtime_error("the leak guard cannot be put in place: nft failed"); }
            QCoro::Task<> lift() override { co_return; }
        };
        auto driver = std::make_unique<tunneld::SimulatedDriver>();
        // Kept so that the driver can still be asked about its tunnel after it has moved into the
        // service.
        tunneld::SimulatedDriver *simulated = driver.get();
        tunneld::TunnelService service(std::move(driver), std::make_unique<FailingFirewall>(), {}, {}, {}, std::chrono::seconds(5));
        const QString path = dir.filePath(QStringLiteral("s.sock"));
        QVERIFY(service.listen(path));
        ServiceClient client(path);
        client.request(QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), QStringLiteral("korvessa_vpn_DE")}});
        const QJsonObject answer =
            client.request(QStringLiteral("start"),
                           {{QStringLiteral("wgQuickConfig"), config(QStringLiteral("10.66.0.2/32"), QStringLiteral("0.0.0.0/0"))}});
        // The firewall's own words reach the client unchanged, so the user is told why the start
        // failed.
        QCOMPARE(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString(),
                 QStringLiteral("the leak guard cannot be put in place: nft failed"));
        // The stage is "no_connection" and not "connection_lost", because there was no tunnel that
        // could have been lost. The next line checks that the driver was left without one.
        QCOMPARE(client.stage(), QStringLiteral("no_connection"));
        QVERIFY(simulated->runningTunnel().isEmpty());
    }
};

// korvessa-tunneld for real inside the client namespace that tests/tunnel/leak_guard.sh
// made, and the packets that leave it, counted where they arrive.
class TestLeakTable : public QObject {
    Q_OBJECT

    const QString m_clientNs = qEnvironmentVariable("KORVESSA_LEAK_CLIENT_NETNS");
    // The namespace names, like the other settings here, come from the script through the
    // environment. Probes leave from the client namespace and are counted in the peer namespace.
    const QString m_peerNs = qEnvironmentVariable("KORVESSA_LEAK_PEER_NETNS");
    // Holds the service's log and its runtime and state folders. They outlive the process, so a
    // service started again finds what the killed one left.
    const QString m_work = qEnvironmentVariable("KORVESSA_LEAK_WORK");
    // Under /run, where the users the script made reach it.
    const QString m_share = qEnvironmentVariable("KORVESSA_LEAK_SHARE");
    QString socket() const { return m_share + QStringLiteral("/tunneld.sock"); }
    QString serviceLog() const { return m_work + QStringLiteral("/tunneld.log"); }
    // Taken before an action and handed to serviceLogSince() afterwards, so that lines written
    // earlier do not count.
    qint64 serviceLogSize() const { return QFileInfo(serviceLog()).size(); }
    QByteArray serviceLogSince(qint64 offset) const
    {
        QFile log(serviceLog());
        // A log that cannot be read gives an empty text, which a caller waiting for certain words
        // takes as "not there yet".
        if (!log.open(QIODevice::ReadOnly) || !log.seek(offset))
            return {};
        return log.readAll();
    }
    // Null while no service runs. cleanup() goes by this to decide whether to start one, and
    // step() goes by m_client, which killService() resets along with it.
    std::unique_ptr<QProcess> m_service;
    std::unique_ptr<ServiceClient> m_client;
    // An app outside the VPN, started by the member with korvessa-vpn-exclude: a shell
    // in the client namespace that sends a round of packets from a child of its own for
    // each line it reads, and answers "sent".
    std::unique_ptr<QProcess> m_excluded;

    // The command line that runs command as that user in that namespace (entered with
    // nsenter, which keeps the machine's /sys, unlike ip netns exec).
    static QStringList asUserIn(const QString &ns, const QString &user, const QStringList &command)
    {
        // nsenter replaces itself with runuser, so the pid that QProcess reports is runuser's and
        // the command itself runs as its child. childNamed() is there to find that child.
        return QStringList{QStringLiteral("nsenter"),
                           QStringLiteral("--net=/run/netns/") + ns,
                           QStringLiteral("runuser"),
                           QStringLiteral("-u"),
                           user,
                           QStringLiteral("--")}
        + command;
    }
    QStringList excludeCommand(const QStringList &command) const
    {
        // The socket's path goes in through env because the command runs as another user by way of
        // runuser; the tool itself lies in the shared folder, where that user can reach it.
        return QStringList{QStringLiteral("env"), QStringLiteral("KORVESSA_TUNNEL_SOCKET=") + socket(),
                           m_share + QStringLiteral("/korvessa-vpn-exclude")}
        + command;
    }
    // The first child of parent with that name (runuser's command); 0 before there is one.
    static qint64 childNamed(qint64 parent, const QByteArray &name)
    {
        QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(parent));
        if (!children.open(QIODevice::ReadOnly))
            return 0;
        // The kernel puts a space after each pid, so the last piece is empty and is passed over.
        // The name is compared because a child that has just been forked still carries its
        // parent's name until it runs its own program.
        for (const QByteArray &pid : children.readAll().split(' ')) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid)));
            if (!pid.isEmpty() && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
                return pid.toLongLong();
        }
        return 0;
    }
    // One request to the service from a process of that user (forked, then given the
    // user's ids, as a client of the user would be); its answer.
    QJsonObject requestAs(const QString &user, const QString &method, const QJsonObject &args) const
    {
        // Whatever allocates memory, the request, the account and the path, is prepared before
        // fork(), because the child may not allocate. The id 1 is what both the child and the
        // parent look for in the answers.
        const QByteArray request =
            QJsonDocument(QJsonObject{{QStringLiteral("id"), 1}, {QStringLiteral("method"), method}, {QStringLiteral("args"), args}})
                .toJson(QJsonDocument::Compact)
            + '\n';
        const passwd *account = ::getpwnam(user.toLocal8Bit().constData());
        // An unknown user gives an empty object, as other failures here do, and the callers'
        // comparisons then fail.
        if (!account)
            return {};
        // Copied out, since account points to storage that belongs to the C library and a later
        // lookup may overwrite it.
        const uid_t uid = account->pw_uid;
        const gid_t gid = account->pw_gid;
        const QByteArray path = QFile::encodeName(socket());
        int out[2];
        if (::pipe(out) != 0)
            return {};
        const pid_t child = ::fork();
        // The child leaves by _exit() on each path, so the exit handlers and buffered output it
        // inherited from the test do not run a second time. Codes 2 and 3 tell a failed change of
        // user from a failed conversation.
        if (child == 0) {
            // Only async-signal-safe calls from here on.
            ::close(out[0]);
            // The order counts: setuid() to an ordinary user gives up the right to change groups,
            // so the groups go first, then the gid, and the uid last.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(2);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // Copies one byte less than the field holds at most. The struct was zeroed, so the
            // path stays terminated even when it fills that space.
            std::memcpy(address.sun_path, path.constData(), std::min<size_t>(path.size(), sizeof address.sun_path - 1));
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0
                || ::write(fd, request.constData(), size_t(request.size())) != request.size())
                ::_exit(3);
            // The stage comes first; the answer ends the conversation.
            char buffer[4096];
            // Passes on what the service sends and stops at the answer. The parent reads the pipe
            // to its end, and that end comes when this child exits.
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
                if (::write(out[1], buffer, size_t(n)) != n || ::memmem(buffer, size_t(n), "\"id\":1", 6))
                    break;
            ::_exit(0);
        }
        ::close(out[1]);
        // The parent's write end was closed just above; with it open, readAll() would wait for an
        // end that cannot come. Reading comes before waitpid(), so a child with much to write is
        // not left waiting on a full pipe.
        QFile answers;
        answers.open(out[0], QIODevice::ReadOnly, QFileDevice::AutoCloseHandle);
        const QByteArray all = answers.readAll();
        ::waitpid(child, nullptr, 0);
        // Events carry no id, and the empty piece after the last newline parses to an empty
        // object, so both are passed over.
        for (const QByteArray &line : all.split('\n'))
            if (const QJsonObject message = QJsonDocument::fromJson(line).object(); message.value(QStringLiteral("id")) == QJsonValue(1))
                return message;
        return {};
    }
    static QString sendRound()
    {
        return QStringLiteral("for i in 1 2 3; do for t in 198.51.100.1/4001 2001:db8:1::1/4002 10.99.0.2/53 "
                              "10.99.0.2/4004; do { echo x >/dev/udp/${t%/*}/${t#*/}; } 2>/dev/null; done; done; true");
    }
    void startExcluded()
    {
        m_excluded = std::make_unique<QProcess>();
        // The shell says "ready" once it runs outside the VPN. Then each line it reads starts one
        // round in a subshell, so the packets come from a child and show that being outside is
        // inherited.
        const QStringList command =
            asUserIn(m_clientNs, qEnvironmentVariable("KORVESSA_LEAK_MEMBER"),
                     excludeCommand({QStringLiteral("bash"), QStringLiteral("-c"),
                                     QStringLiteral("echo ready; while read -r _; do (%1); echo sent; done").arg(sendRound())}));
        m_excluded->start(command.first(), command.mid(1));
        QVERIFY(m_excluded->waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(m_excluded->canReadLine() || m_excluded->state() != QProcess::Running,
                                  m_excluded->readAllStandardError().constData(), 10000);
        // The wait above also ends when the process dies; in that case there is no such line and
        // this comparison fails.
        QCOMPARE(m_excluded->readLine(), QByteArray("ready\n"));
    }
    void stopExcluded()
    {
        if (!m_excluded)
            return;
        // The end of its input makes the shell's read fail, and with it the loop ends. A kill
        // would hit the process QProcess started and not what runs below it, so it is kept for
        // when 3 s were not enough.
        m_excluded->closeWriteChannel();
        if (!m_excluded->waitForFinished(3000)) {
            m_excluded->kill();
            m_excluded->waitForFinished();
        }
        m_excluded.reset();
    }

    static QByteArray run(const QStringList &command, int *exitCode = nullptr)
    {
        QProcess process;
        process.start(command.first(), command.mid(1));
        process.waitForFinished(15000);
        // -1 stands for a command that was ended by a signal, which no exit code can equal.
        if (exitCode)
            *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        return process.readAllStandardOutput();
    }
    QByteArray inNamespace(const QString &ns, const QStringList &command, int *exitCode = nullptr) const
    {
        return run(QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns} + command, exitCode);
    }

    void startService()
    {
        // Usable again after killService(): the socket, runtime and state paths are the same at
        // each start, and the log is appended to.
        m_service = std::make_unique<QProcess>();
        // Its log goes where the script shows it at the end, and where a test reads it.
        m_service->setStandardErrorFile(serviceLog(), QIODevice::Append);
        // The system bus where systemd-resolved runs for the namespace, when it does.
        if (const QString bus = qEnvironmentVariable("KORVESSA_LEAK_SYSTEM_BUS"); !bus.isEmpty()) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), bus);
            m_service->setProcessEnvironment(env);
        }
        // Enters the mount and network namespaces of the process that holds them. The handshake
        // timeout of 10 s is shorter than the 15 s the tests wait for "connected", so the
        // service's own verdict comes first. Both users are let in, because exclusionRefusals()
        // needs the other one to be heard too.
        m_service->start(QStringLiteral("nsenter"),
                         {QStringLiteral("-t"), qEnvironmentVariable("KORVESSA_LEAK_HOLDER_PID"), QStringLiteral("--mount"),
                          QStringLiteral("--net"), QStringLiteral(KORVESSA_BIN_DIR "/korvessa-tunneld"), QStringLiteral("--socket"),
                          socket(), QStringLiteral("--runtime-dir"), m_work + QStringLiteral("/tunnels"), QStringLiteral("--state-dir"),
                          m_work + QStringLiteral("/state"), QStringLiteral("--handshake-timeout"), QStringLiteral("10"),
                          QStringLiteral("--exclusion-cgroup"), qEnvironmentVariable("KORVESSA_LEAK_EXCLUSION_CGROUP"),
                          QStringLiteral("--allow-user"), qEnvironmentVariable("KORVESSA_LEAK_MEMBER"), QStringLiteral("--allow-user"),
                          qEnvironmentVariable("KORVESSA_LEAK_OTHER")});
        QVERIFY(m_service->waitForStarted());
        // A started process need not be listening yet. ServiceClient connects once and does not
        // try again, so throwaway connections find out when the socket answers.
        QTRY_VERIFY([&] {
            QLocalSocket probe;
            probe.connectToServer(socket());
            return probe.waitForConnected(100);
        }());
        m_client = std::make_unique<ServiceClient>(socket());
        // Waits for the first stage, so that a step which reads the stage without waiting, such as
        // "expect", has one to read.
        QTRY_VERIFY(!m_client->stage().isEmpty());
    }
    void killService()
    {
        // The client goes first, while its socket still has a service at the other end. kill() is
        // SIGKILL here, which leaves the service no moment to take anything down: whatever guard
        // remains is what the kernel holds.
        m_client.reset();
        m_service->kill();
        m_service->waitForFinished();
        m_service.reset();
    }
    QString config(const QString &kind, const QString &dns = {}) const
    {
        const QString address =
            kind == QLatin1String("full46") ? QStringLiteral("10.66.0.2/32, fd66::2/128") : QStringLiteral("10.66.0.2/32");
        const QString allowed = kind == QLatin1String("full46") ? QStringLiteral("0.0.0.0/0, ::/0")
            : kind == QLatin1String("full4")                    ? QStringLiteral("0.0.0.0/0")
                                                                : QStringLiteral("198.51.100.1/32");
        // %5 sits ahead of [Peer] because a DNS line belongs to [Interface]; without a server the
        // place stays empty.
        return QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = %2\n%5[Peer]\nPublicKey = %3\nAllowedIPs = %4\n"
                              "Endpoint = 10.99.0.2:51820\nPersistentKeepalive = 25\n")
            .arg(qEnvironmentVariable("KORVESSA_LEAK_CLIENT_KEY"), address, qEnvironmentVariable("KORVESSA_REAL_TUNNEL_PEER_KEY"), allowed,
                 dns.isEmpty() ? QString() : QStringLiteral("DNS = %1\n").arg(dns));
    }
    // Runs one step of a row, a verb and often one more word. A failed check in here returns from
    // this function alone, so the caller has to ask whether the test has failed. "kill tunnel" is
    // matched before the plain "kill", which stands for killing the service.
    void step(const QString &text)
    {
        const QStringList words = text.split(QLatin1Char(' '));
        const QString &verb = words.first();
        if (verb == QLatin1String("connect")) {
            m_client->request(QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), QStringLiteral("korvessa_vpn_DE")}});
            const QJsonObject answer = m_client->request(QStringLiteral("start"), {{QStringLiteral("wgQuickConfig"), config(words.at(1))}});
            QVERIFY2(answer.value(QStringLiteral("result")).toBool(), QJsonDocument(answer).toJson().constData());
            QTRY_COMPARE_WITH_TIMEOUT(m_client->stage(), QStringLiteral("connected"), 15000);
        } else if (verb == QLatin1String("kill") && words.at(1) == QLatin1String("tunnel")) {
            // Once: the service brings the tunnel back; with no service, it stays gone.
            if (m_client)
                QCOMPARE(m_client->settleAfter([&] { return killTunnelProcessIn(m_clientNs); }), QStringLiteral("connected"));
            else {
                // With no service there is no stage to wait for. The interface exists as long as
                // wireguard-go does, so its absence from the list shows that the tunnel has gone.
                QVERIFY2(killTunnelProcessIn(m_clientNs), "no wireguard-go ran in the client namespace");
                QTRY_VERIFY(!inNamespace(m_clientNs, {QStringLiteral("ip"), QStringLiteral("link")}).contains("korvessa_vpn_DE"));
            }
        } else if (verb == QLatin1String("lose")) {
            // Again and again, until the service stops bringing it back.
            QString settled;
            // Kills at most once more than the service restarts: with a limit of three, n runs
            // from 0 to 3, and the fourth loss is the one it no longer mends. The loop ends early
            // once the service has given up.
            for (int n = 0; n <= tunneld::TunnelService::restartsPerMinute && settled != QLatin1String("connection_lost"); ++n)
                settled = m_client->settleAfter([&] { return killTunnelProcessIn(m_clientNs); });
            QCOMPARE(settled, QStringLiteral("connection_lost"));
        } else if (verb == QLatin1String("kill")) {
            killService();
        } else if (verb == QLatin1String("restart")) {
            // Makes a new client too, as the old one went with the killed service.
            startService();
        } else if (verb == QLatin1String("exclude")) {
            startExcluded();
        } else if (verb == QLatin1String("expect")) {
            QCOMPARE(m_client->stage(), words.at(1));
        } else if (verb == QLatin1String("stop")) {
            QCOMPARE(m_client->request(QStringLiteral("stop")).value(QStringLiteral("result")), QJsonValue(true));
        } else {
            // What remains is a setting, "block" or "local" followed by "on" or "off". A new verb
            // needs its own branch above this one. The answer is checked to carry the new value
            // before the row goes on.
            const QString key = verb == QLatin1String("block") ? QStringLiteral("blockWithoutVpn") : QStringLiteral("allowLocalNetwork");
            const QJsonObject answer = m_client->request(QStringLiteral("settings"), {{key, words.at(1) == QLatin1String("on")}});
            QCOMPARE(answer.value(QStringLiteral("result")).toObject().value(key), QJsonValue(words.at(1) == QLatin1String("on")));
        }
    }
    void resetCounters() const
    {
        // Counters run on from one measurement to the next, so each one sets them to zero first.
        inNamespace(m_peerNs,
                    {QStringLiteral("nft"), QStringLiteral("reset"), QStringLiteral("counters"), QStringLiteral("table"),
                     QStringLiteral("inet"), QStringLiteral("kvpn_count")});
    }
    // Three packets on each channel, sent in namespace ns (the client's by default); what
    // arrived where, "plain/tunnel" for each.
    QStringList measure(const QString &ns = {})
    {
        // Zero the counters, send, let the last packets arrive, then read: in another order,
        // packets of an earlier round would be counted or late ones missed.
        resetCounters();
        inNamespace(ns.isEmpty() ? m_clientNs : ns, {QStringLiteral("bash"), QStringLiteral("-c"), sendRound()});
        QTest::qWait(300); // what went through the tunnel has left wireguard-go on the far side
        return arrivals();
    }
    // The same, sent by a child of the app outside the VPN.
    QStringList measureExcluded()
    {
        resetCounters();
        m_excluded->write("go\n");
        // Wrapped in a lambda because the macro returns without a value when it fails, which a
        // function that returns a list cannot do. The wait also ends when the shell dies.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(m_excluded->canReadLine() || m_excluded->state() != QProcess::Running, 10000); }();
        // A list of one text cannot equal the four expected cells, so the comparison fails and
        // shows what the app said on standard error.
        if (m_excluded->readLine() != "sent\n")
            return {QStringLiteral("the app outside the VPN ended: ") + QString::fromUtf8(m_excluded->readAllStandardError())};
        QTest::qWait(300);
        return arrivals();
    }
    // What the counters say: for each channel, "plain/tunnel".
    QStringList arrivals() const
    {
        const QJsonArray listed = QJsonDocument::fromJson(inNamespace(m_peerNs,
                                                                      {QStringLiteral("nft"), QStringLiteral("-j"), QStringLiteral("list"),
                                                                       QStringLiteral("counters"), QStringLiteral("table"),
                                                                       QStringLiteral("inet"), QStringLiteral("kvpn_count")}))
                                      .object()
                                      .value(QStringLiteral("nftables"))
                                      .toArray();
        QHash<QString, qint64> packets;
        for (const QJsonValue &item : listed) {
            // nft lists other objects beside the counters, such as its version and the table. They
            // have no "counter" member and are passed over.
            const QJsonObject counter = item.toObject().value(QStringLiteral("counter")).toObject();
            if (!counter.isEmpty())
                packets.insert(counter.value(QStringLiteral("name")).toString(), counter.value(QStringLiteral("packets")).toInteger());
        }
        QStringList cells;
        // Each channel reads two counters, for example v4_plain and v4_tunnel. A counter that is
        // not there reads as -1, so a wrong table shows up as "-1/-1" and cannot pass for "0/0",
        // which means that nothing got out.
        for (const char *channel : {"v4", "v6", "dns", "local"})
            cells.append(QStringLiteral("%1/%2")
                             .arg(packets.value(QLatin1String(channel) + QStringLiteral("_plain"), -1))
                             .arg(packets.value(QLatin1String(channel) + QStringLiteral("_tunnel"), -1)));
        return cells;
    }

private slots:
    void leakTable_data()
    {
        // Channels: IPv4 and IPv6 beyond the peer, a resolver and a host on the local
        // link. Each cell: packets that arrived over the plain link / out of the tunnel.
        // Where a row names them, also what an app outside the VPN sent ("exclude" starts
        // it), and what a namespace behind the client sent through it.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("arrived");
        // An empty list here or in the next column means that this sender is not measured in the
        // row.
        QTest::addColumn<QStringList>("excluded");
        QTest::addColumn<QStringList>("forwarded");
        // sendRound() sends three packets on each channel, so "3/0" means that all went out plain
        // and "0/3" that all came through the tunnel.
        const QStringList allPlain{"3/0", "3/0", "3/0", "3/0"};
        const QStringList none{"0/0", "0/0", "0/0", "0/0"};
        // The last two targets are on the client's own link. With a full tunnel they are refused
        // there and are not carried by the tunnel either, hence "0/0".
        const QStringList fullThrough{"0/3", "0/3", "0/0", "0/0"};
        // Outside the VPN and the guard, but for the name server, which is everyone's.
        const QStringList outside{"3/0", "3/0", "0/0", "3/0"};
        QTest::newRow("outside the VPN, full tunnel")
            << QStringList{"connect full46", "exclude"} << fullThrough << outside << QStringList{};
        // With the tunnel gone for good, the guard holds back everything from ordinary senders,
        // while the app outside the VPN goes on as before.
        QTest::newRow("outside the VPN, full tunnel lost for good")
            << QStringList{"connect full46", "exclude", "lose tunnel"} << none << outside << QStringList{};
        QTest::newRow("outside the VPN, block without VPN") << QStringList{"block on", "exclude"} << none << outside << QStringList{};
        // The app was taken out by the first service and is not asked for again, so its place
        // outside has to survive that service and be honoured by the next.
        QTest::newRow("outside the VPN, after a service restart")
            << QStringList{"connect full46", "exclude", "kill service", "restart service"} << fullThrough << outside << QStringList{};
        QTest::newRow("forwarded, full tunnel")
            << QStringList{"connect full46"} << fullThrough << QStringList{} << QStringList{"0/3", "0/0", "0/0", "0/0"};
        QTest::newRow("forwarded, full tunnel lost for good")
            << QStringList{"connect full46", "lose tunnel"} << none << QStringList{} << none;
        QTest::newRow("forwarded, block without VPN") << QStringList{"block on"} << none << QStringList{} << none;
        QTest::newRow("forwarded, split tunnel") << QStringList{"connect split"} << QStringList{"0/3", "3/0", "3/0", "3/0"} << QStringList{}
                                                 << QStringList{"0/3", "0/0", "3/0", "3/0"};
        QTest::newRow("dual-stack full tunnel")
            << QStringList{"connect full46"} << QStringList{"0/3", "0/3", "0/0", "0/0"} << QStringList{} << QStringList{};
        // A tunnel that takes the default route of one family closes the other: IPv6 reads "0/0"
        // here, where "3/0" would be a leak.
        QTest::newRow("IPv4-only full tunnel") << QStringList{"connect full4"} << QStringList{"0/3", "0/0", "0/0", "0/0"} << QStringList{}
                                               << QStringList{};
        QTest::newRow("split tunnel") << QStringList{"connect split"} << QStringList{"0/3", "3/0", "3/0", "3/0"} << QStringList{}
                                      << QStringList{};
        QTest::newRow("full tunnel, its process killed and brought back")
            << QStringList{"connect full46", "kill tunnel"} << QStringList{"0/3", "0/3", "0/0", "0/0"} << QStringList{} << QStringList{};
        QTest::newRow("full tunnel lost for good")
            << QStringList{"connect full46", "lose tunnel"} << none << QStringList{} << QStringList{};
        // Only what the split tunnel had claimed is held back after the loss; the other three
        // channels go out plain, as they did while it was up.
        QTest::newRow("split tunnel lost for good")
            << QStringList{"connect split", "lose tunnel"} << QStringList{"0/0", "3/0", "3/0", "3/0"} << QStringList{} << QStringList{};
        // Nobody is left to react when the tunnel goes, so this row passes only if the rules stay
        // in the kernel without the service.
        QTest::newRow("service killed, then the tunnel's process")
            << QStringList{"connect full4", "kill service", "kill tunnel"} << none << QStringList{} << QStringList{};
        QTest::newRow("service killed and started again after the tunnel went")
            << QStringList{"connect full4", "kill service", "kill tunnel", "restart service", "expect connection_lost"} << none
            << QStringList{} << QStringList{};
        QTest::newRow("after the user's stop") << QStringList{"connect full46", "stop"} << allPlain << QStringList{} << QStringList{};
        QTest::newRow("the user's stop after a lost tunnel")
            << QStringList{"connect full46", "lose tunnel", "stop"} << allPlain << QStringList{} << QStringList{};
        QTest::newRow("block without VPN, disconnected") << QStringList{"block on"} << none << QStringList{} << QStringList{};
        QTest::newRow("block without VPN, after a service restart")
            << QStringList{"block on", "kill service", "restart service"} << none << QStringList{} << QStringList{};
        QTest::newRow("block without VPN, local network allowed")
            << QStringList{"block on", "local on"} << QStringList{"0/0", "0/0", "0/0", "3/0"} << QStringList{} << QStringList{};
        // The setting comes before the connection, so the guard made at start has to take it into
        // account.
        QTest::newRow("full tunnel, local network allowed")
            << QStringList{"local on", "connect full46"} << QStringList{"0/3", "0/3", "0/0", "3/0"} << QStringList{} << QStringList{};
        QTest::newRow("block without VPN turned off again")
            << QStringList{"block on", "block off"} << allPlain << QStringList{} << QStringList{};
    }

    void leakTable()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, arrived);
        QFETCH(QStringList, excluded);
        QFETCH(QStringList, forwarded);
        if (m_clientNs.isEmpty())
            QSKIP("run by tests/tunnel/leak_guard.sh");
        startService();
        for (const QString &text : steps) {
            // A failed check ends step() but not this loop. Going on would measure a state the row
            // did not mean to reach.
            step(text);
            if (QTest::currentTestFailed())
                return;
        }
        // Each measurement starts from zeroed counters, so the three senders are counted apart
        // though they share the same targets.
        QCOMPARE(measure(), arrived);
        if (!excluded.isEmpty())
            QCOMPARE(measureExcluded(), excluded);
        if (!forwarded.isEmpty())
            QCOMPARE(measure(qEnvironmentVariable("KORVESSA_LEAK_BEHIND_NETNS")), forwarded);
    }

    // On a desktop that resolves names through systemd-resolved: the tunnel's server gets
    // every name over the bus, the plain link gives up "~." meanwhile and gets it back,
    // and no query reaches the plain link's resolver.
    void resolvedDns()
    {
        const QString bus = qEnvironmentVariable("KORVESSA_LEAK_SYSTEM_BUS");
        if (bus.isEmpty())
            QSKIP("run by tests/tunnel/leak_guard.sh where systemd-resolved can be had");
        const QString plainLink = qEnvironmentVariable("KORVESSA_LEAK_PLAIN_LINK");
        // Reads the manager's Domains over the given bus. busctl prints the entries one after
        // another as link number, domain and whether it is for routing only.
        const auto domains = [&] {
            return QString::fromUtf8(run({QStringLiteral("busctl"), QStringLiteral("--address=") + bus, QStringLiteral("get-property"),
                                          QStringLiteral("org.freedesktop.resolve1"), QStringLiteral("/org/freedesktop/resolve1"),
                                          QStringLiteral("org.freedesktop.resolve1.Manager"), QStringLiteral("Domains")}))
                .trimmed();
        };
        // systemd-resolved reports "~." as the domain "." with the routing flag true, so the plain
        // link's entry reads as its number followed by these words.
        const QString plainRoute = plainLink + QStringLiteral(" \".\" true");
        // The plain link must hold the entry to begin with, or its absence later would prove
        // nothing.
        QVERIFY2(domains().contains(plainRoute), qPrintable(domains()));
        startService();
        m_client->request(QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), QStringLiteral("korvessa_vpn_DE")}});
        const QJsonObject answer = m_client->request(
            QStringLiteral("start"), {{QStringLiteral("wgQuickConfig"), config(QStringLiteral("full46"), QStringLiteral("10.66.0.1"))}});
        QVERIFY2(answer.value(QStringLiteral("result")).toBool(), QJsonDocument(answer).toJson().constData());
        QTRY_COMPARE_WITH_TIMEOUT(m_client->stage(), QStringLiteral("connected"), 15000);
        // "ip -o link" prints the link's number before the first colon, and that number is how the
        // bus names the link.
        const QString tunnelLink =
            QString::fromLatin1(inNamespace(m_clientNs,
                                            {QStringLiteral("ip"), QStringLiteral("-o"), QStringLiteral("link"), QStringLiteral("show"),
                                             QStringLiteral("dev"), QStringLiteral("korvessa_vpn_DE")})
                                    .split(':')
                                    .first());
        QVERIFY2(domains().contains(tunnelLink + QStringLiteral(" \".\" true")), qPrintable(domains()));
        QVERIFY2(!domains().contains(plainRoute), qPrintable(domains()));

        // Zeroed after the connection is up, so that lookups made on the way there do not count.
        resetCounters();
        int status = -1;
        const QByteArray resolved = inNamespace(
            m_clientNs, {QStringLiteral("getent"), QStringLiteral("ahostsv4"), QStringLiteral("beyond.korvessa.test")}, &status);
        QCOMPARE(status, 0);
        QVERIFY2(resolved.startsWith("10.77.0.1 "), resolved.constData());
        QTest::qWait(300);
        // The third cell is the dns channel, in the order arrivals() uses.
        const QString dns = arrivals().at(2);
        QCOMPARE(dns.section(QLatin1Char('/'), 0, 0), QStringLiteral("0")); // nothing reached the plain resolver
        QVERIFY2(dns.section(QLatin1Char('/'), 1).toInt() > 0, qPrintable(dns)); // the tunnel's server answered

        QCOMPARE(m_client->request(QStringLiteral("stop")).value(QStringLiteral("result")), QJsonValue(true));
        // The plain link gets its entry back some time after stop is answered, so it is waited
        // for.
        QTRY_VERIFY2(domains().contains(plainRoute), qPrintable(domains()));
        QVERIFY2(!domains().contains(tunnelLink + QStringLiteral(" ")), qPrintable(domains()));
    }

    // The client's address on its link changes under a connected tunnel: traffic goes
    // through the tunnel again within 2 s (wireguard-go alone would keep sending from the
    // address that is gone). A resume from sleep, told by a stand-in logind, sets the
    // endpoint again too.
    void networkChanges()
    {
        if (m_clientNs.isEmpty())
            QSKIP("run by tests/tunnel/leak_guard.sh");
        const QString plainIf = qEnvironmentVariable("KORVESSA_LEAK_PLAIN_IF");
        const QString bus = qEnvironmentVariable("KORVESSA_LEAK_SYSTEM_BUS");
        // The stand-in logind takes its name before the service comes, as on a desktop.
        std::optional<QDBusConnection> login1;
        // Without a bus the test still covers the change of address and leaves out the resume from
        // sleep.
        if (!bus.isEmpty()) {
            login1 = QDBusConnection::connectToBus(bus, QStringLiteral("login1-stand-in"));
            QVERIFY(login1->isConnected());
            QVERIFY(login1->registerService(QStringLiteral("org.freedesktop.login1")));
        }
        startService();
        // The split tunnel carries the target of the v4 channel, which is where the traffic below
        // is sent.
        step(QStringLiteral("connect split"));
        QProcess traffic; // a packet through the tunnel every 100 ms
        traffic.start(QStringLiteral("ip"),
                      {QStringLiteral("netns"), QStringLiteral("exec"), m_clientNs, QStringLiteral("bash"), QStringLiteral("-c"),
                       QStringLiteral("while :; do { echo x >/dev/udp/198.51.100.1/4001; } 2>/dev/null; sleep 0.1; done")});
        QVERIFY(traffic.waitForStarted());
        // The first cell is the v4 channel, and the part after the slash is what came out of the
        // tunnel.
        const auto throughTunnel = [&] { return arrivals().at(0).section(QLatin1Char('/'), 1).toInt(); };
        // Traffic has to flow before the address changes, or its return would not show that the
        // tunnel recovered.
        QTRY_VERIFY_WITH_TIMEOUT(throughTunnel() > 0, 5000);

        const auto ip = [&](const QStringList &arguments) {
            return QProcess::execute(QStringLiteral("ip"), QStringList{QStringLiteral("-n"), m_clientNs} + arguments);
        };
        // (A second address of the same network would go with the first when that goes.)
        QCOMPARE(ip({QStringLiteral("addr"), QStringLiteral("del"), QStringLiteral("10.99.0.1/24"), QStringLiteral("dev"), plainIf}), 0);
        QCOMPARE(ip({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.99.0.3/24"), QStringLiteral("dev"), plainIf}), 0);
        ip({QStringLiteral("route"), QStringLiteral("replace"), QStringLiteral("default"), QStringLiteral("via"),
            QStringLiteral("10.99.0.2")});
        // Packets from before the change would satisfy the next check at once, so the count starts
        // over.
        resetCounters();
        QTRY_VERIFY_WITH_TIMEOUT(throughTunnel() > 0, 2000);

        if (login1) {
            // The change of address above may have logged the same words already, so the log is
            // read from here on.
            const qint64 offset = serviceLogSize();
            QDBusMessage resumed =
                QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
                                           QStringLiteral("PrepareForSleep"));
            // logind sends this signal with true before sleep and with false after the resume.
            resumed << false;
            QVERIFY(login1->send(resumed));
            QTRY_VERIFY_WITH_TIMEOUT(serviceLogSince(offset).contains("is set again"), 5000);
            QVERIFY(serviceLogSince(offset).contains("resumed from sleep"));
            // Gives the name back and closes the connection, so that a later test can have a bus
            // with no logind on it.
            login1->unregisterService(QStringLiteral("org.freedesktop.login1"));
            QDBusConnection::disconnectFromBus(QStringLiteral("login1-stand-in"));
        }
        traffic.kill();
        traffic.waitForFinished();
        // The address as the other tests know it.
        ip({QStringLiteral("addr"), QStringLiteral("del"), QStringLiteral("10.99.0.3/24"), QStringLiteral("dev"), plainIf});
        ip({QStringLiteral("addr"), QStringLiteral("add"), QStringLiteral("10.99.0.1/24"), QStringLiteral("dev"), plainIf});
        ip({QStringLiteral("route"), QStringLiteral("replace"), QStringLiteral("default"), QStringLiteral("via"),
            QStringLiteral("10.99.0.2")});
    }

    // Who may take which process out: a member only its own, never root's, never pid 1;
    // the command says why it refuses and does not run what it was given.
    void exclusionRefusals()
    {
        if (m_clientNs.isEmpty())
            QSKIP("run by tests/tunnel/leak_guard.sh");
        startService();
        const QString member = qEnvironmentVariable("KORVESSA_LEAK_MEMBER");
        const QString other = qEnvironmentVariable("KORVESSA_LEAK_OTHER");
        // A process of the other user, which the member must not take out and its owner may.
        QProcess othersApp;
        const QStringList sleeping = asUserIn(m_clientNs, other, {QStringLiteral("sleep"), QStringLiteral("30")});
        othersApp.start(sleeping.first(), sleeping.mid(1));
        QVERIFY(othersApp.waitForStarted());
        // runuser's child, once it is the other user's sleep.
        qint64 othersPid = 0;
        // Reads 0 until runuser's child has become sleep; the pid found is kept by the assignment
        // inside the condition.
        QTRY_VERIFY((othersPid = childNamed(othersApp.processId(), "sleep")) > 0);
        // One case for each rule, with the exact text the service has to give. The holder of the
        // namespaces serves as the process of root.
        const QList<std::pair<qint64, QString>> refused{{1, QStringLiteral("process 1 is not taken out of the VPN")},
                                                        {qEnvironmentVariable("KORVESSA_LEAK_HOLDER_PID").toLongLong(),
                                                         QStringLiteral("processes of root are not taken out of the VPN")},
                                                        {othersPid, QStringLiteral("process %1 is another user's").arg(othersPid)}};
        for (const auto &[pid, why] : refused) {
            const QJsonObject answer = requestAs(member, QStringLiteral("exclude"), {{QStringLiteral("pid"), pid}});
            QCOMPARE(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
                     QStringLiteral("forbidden"));
            QCOMPARE(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString(), why);
        }
        // The very process that was refused to the member is granted to its owner, so the refusal
        // was about who asked.
        QCOMPARE(requestAs(other, QStringLiteral("exclude"), {{QStringLiteral("pid"), othersPid}}).value(QStringLiteral("result")),
                 QJsonValue(true));
        othersApp.kill();
        othersApp.waitForFinished();

        // Root's own command is refused, and what it names does not run.
        const QString ran = m_share + QStringLiteral("/ran");
        QProcess tool;
        // Run without asUserIn(), so the command keeps the test's own user, root. The file that
        // touch would make shows whether the command was run after all.
        const QStringList asRoot = excludeCommand({QStringLiteral("touch"), ran});
        tool.start(asRoot.first(), asRoot.mid(1));
        QVERIFY(tool.waitForFinished());
        QCOMPARE(tool.exitCode(), 1);
        QCOMPARE(tool.readAllStandardError(), QByteArray("korvessa-vpn-exclude: processes of root are not taken out of the VPN\n"));
        QVERIFY(!QFile::exists(ran));
        // With no service there, neither.
        killService();
        // The service was killed just above. The command has to end with an error, because running
        // the program anyway would leave it inside the VPN while the user believes it is outside.
        const QStringList asMember = asUserIn(m_clientNs, member, excludeCommand({QStringLiteral("touch"), ran}));
        tool.start(asMember.first(), asMember.mid(1));
        QVERIFY(tool.waitForFinished());
        QCOMPARE(tool.exitCode(), 1);
        const QByteArray said = tool.readAllStandardError();
        // Compared by its beginning, as the rest may give a reason that differs between systems.
        QVERIFY2(said.startsWith("korvessa-vpn-exclude: the tunnel service is not there"), said.constData());
        QVERIFY(!QFile::exists(ran));
    }

    void cleanup()
    {
        // Qt Test calls this after each test function and each row, so the next one starts with no
        // service, no tunnel and default settings. A test that was skipped for want of a namespace
        // has nothing to undo.
        if (m_clientNs.isEmpty())
            return;
        stopExcluded();
        // Back to nothing: no tunnel, default settings, no guard left in the namespace.
        if (!m_service)
            startService();
        // startService() can fail before it makes a client, and the requests below need one.
        QVERIFY(m_client);
        // Settings and stop come before the kill, in a service that still runs: killed first, it
        // would leave its rules in the kernel and its state in the folders for the next row to
        // meet.
        m_client->request(QStringLiteral("settings"),
                          {{QStringLiteral("blockWithoutVpn"), false}, {QStringLiteral("allowLocalNetwork"), false}});
        m_client->request(QStringLiteral("stop"));
        killService();
        // The last word is the kernel's: no table of the service may be left, whatever the service
        // reported.
        QVERIFY(!inNamespace(m_clientNs, {QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("tables")}).contains("korvessa"));
    }
};

int main(int argc, char *argv[])
{
    // Processes, sockets and the event loop that the waits run on need an application object,
    // though no display.
    QCoreApplication app(argc, argv);
    // One class runs per call. The simulated tests need no preparation, while the others need the
    // namespaces the script has made. The variable counts as set even when it is empty, and the
    // tests then skip themselves.
    if (qEnvironmentVariableIsSet("KORVESSA_LEAK_CLIENT_NETNS")) {
        TestLeakTable table;
        return QTest::qExec(&table, argc, argv);
    }
    TestLeakGuard guard;
    return QTest::qExec(&guard, argc, argv);
}
#include "tst_leak_guard.moc"
