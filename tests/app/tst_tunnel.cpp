/*
 * Tests the tunnel client from text to traffic: how a configuration becomes wg-quick text, how
 * keys are made, how event texts become stages, and how the manager works with a service. A call
 * goes from m_vpn through the plug-in to the socket named in KORVESSA_TUNNEL_SOCKET, and stages
 * come back that way into a StageLog. The slots share one engine and one manager, and differ in
 * what listens at the socket: nothing, the simulated daemon, a small server of the slot's own or,
 * in the two slots that skip themselves without their scripts, a real service.
 */
#include "app/backend_config.h"
#include "app/dev_session.h"
#include "app/tunnel_fixtures.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "platform/platform_channels.h"
#include "real_peer.h"
#include "service/graphql_data_provider.h"
#include "service/graphql_data_provider_impl.h"
#include "test_support.h"
#include "tunnel/tunnel_plugin.h"
#include "tunnel_plugin/tunnel_plugin.h"
#include "ui/common_utils.h"
#include "vpn/vpn_manager.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// The texts expected in contentString repeat this key letter for letter, so a change here has to
// be made there too.
const QString kServerKey = QStringLiteral("HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=");

// A full configuration with one peer. The fields that say "ignored" must leave no trace in the
// wg-quick text, which contentString proves by comparing the whole of it.
WireGuardConfig sampleConfig(const QString &privateKey = QStringLiteral("yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs="))
{
    WireGuardConfig c;
    c.interface = WireGuardInterface{QStringList{QStringLiteral("10.66.0.2/32"), QStringLiteral("fd00::2/128")},
                                     QStringList{QStringLiteral("10.66.0.1")}, 1420, QStringLiteral("ignored"), privateKey};
    c.peers = QList<WireGuardPeer>{
        WireGuardPeer{QStringList{QStringLiteral("10.66.0.0/24"), QStringLiteral("10.67.0.0/24"), QStringLiteral("fd00::/64")},
                      QStringLiteral("203.0.113.7:51820"), 25, std::nullopt, kServerKey}};
    c.metadata = ConfigMetadata{1, QStringLiteral("ignored"), 2, QStringLiteral("ignored")};
    return c;
}
} // namespace

// wg-quick text, key pairs, stages, the tunnel manager and the tunnel plug-in with
// korvessa-tunneld in its simulated mode.
class TestTunnel : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<engine::Engine> m_engine;
    // Built with the test object, so before initTestCase has set up the engine and the messenger.
    // It is shared by the slots, and what it still hears from one can arrive in the next.
    VpnManager m_vpn{TunnelPlugin::instance()};

private slots:
    void initTestCase()
    {
        // Port 1 of this machine, where no backend is expected: a request made by accident fails
        // instead of reaching a real one.
        useBackendAt(QStringLiteral("http://127.0.0.1:1"));
        // In a run with a real tunnel the script's own value is kept. Otherwise the path lies in a
        // fresh folder, where nothing listens until a slot starts something.
        if (!qEnvironmentVariableIsSet("KORVESSA_REAL_TUNNEL_NETNS"))
            qputenv("KORVESSA_TUNNEL_SOCKET", m_dir.filePath(QStringLiteral("tunneld.sock")).toUtf8());
        m_engine = std::make_unique<engine::Engine>(engine::EngineProject::fromDataFolder(QStringLiteral(KORVESSA_DATA_DIR)));
        TunnelPluginRegisterWithRegistrar(m_engine->registrarForPlugin(QStringLiteral("TunnelPlugin")));
        PlatformChannels::setMessenger(m_engine->messenger());
    }

    void contentString()
    {
        // Fixes the order of the lines, the comma and space within lists and the empty line before
        // each [Peer].
        const QString expected = QStringLiteral("[Interface]\n"
                                                "PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
                                                "Address = 10.66.0.2/32, fd00::2/128\n"
                                                "DNS = 10.66.0.1\n"
                                                "MTU = 1420\n"
                                                "\n"
                                                "[Peer]\n"
                                                "PublicKey = HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=\n"
                                                "AllowedIPs = 10.66.0.0/24, 10.67.0.0/24, fd00::/64\n"
                                                "Endpoint = 203.0.113.7:51820\n"
                                                "PersistentKeepalive = 25\n");
        QCOMPARE(sampleConfig().contentString(), expected);
        QCOMPARE(WireGuardConfig().contentString(), QStringLiteral("[Interface]\n"));

        // Absent values are treated in two ways: an empty address list and an unset MTU leave
        // their lines out, while an empty private key still gives "PrivateKey = " with nothing
        // behind it.
        WireGuardConfig sparse = sampleConfig(QString());
        sparse.interface->address = QStringList();
        sparse.interface->mtu.reset();
        // For this peer PublicKey and Endpoint are written although they were never set, with
        // nothing after the equals sign; AllowedIPs and PersistentKeepalive are dropped.
        WireGuardPeer second;
        second.presharedKey = QStringLiteral("P");
        sparse.peers->append(second);
        QCOMPARE(sparse.contentString(),
                 QStringLiteral("[Interface]\nPrivateKey = \nDNS = 10.66.0.1\n\n[Peer]\n"
                                "PublicKey = HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=\n"
                                "AllowedIPs = 10.66.0.0/24, 10.67.0.0/24, fd00::/64\n"
                                "Endpoint = 203.0.113.7:51820\nPersistentKeepalive = 25\n"
                                "\n[Peer]\nPublicKey = \nPresharedKey = P\nEndpoint = \n"));
    }

    void endpoints_data()
    {
        QTest::addColumn<QVariant>("endpoint"); // invalid: no peers at all
        QTest::addColumn<QVariant>("host");
        QTest::newRow("host and port") << QVariant("198.51.100.20:51820") << QVariant("198.51.100.20");
        QTest::newRow("no port") << QVariant("198.51.100.20") << QVariant();
        QTest::newRow("IPv6") << QVariant("[2001:db8::1]:51820") << QVariant();
        QTest::newRow("no peers") << QVariant() << QVariant();
    }

    void endpoints()
    {
        QFETCH(QVariant, endpoint);
        QFETCH(QVariant, host);
        WireGuardConfig c;
        // Without an endpoint the peers stay unset, which is not the same as an empty list.
        if (endpoint.isValid())
            c.peers = QList<WireGuardPeer>{WireGuardPeer{std::nullopt, endpoint.toString(), std::nullopt, std::nullopt, std::nullopt}};
        QCOMPARE(c.endpoint().value_or(QString()), endpoint.toString());
        // Whether there is a host is settled before its value is read, as an empty optional must
        // not be dereferenced.
        QCOMPARE(c.endpointWithoutPort().has_value(), host.isValid());
        if (host.isValid())
            QCOMPARE(*c.endpointWithoutPort(), host.toString());
    }

    // Known pairs tie the computation to the standard; keys of the code's own making could agree
    // with each other and still be wrong.
    void x25519TestVectors()
    {
        // RFC 7748, section 6.1.
        QCOMPARE(
            CommonUtils::x25519PublicKey(QByteArray::fromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")).toHex(),
            QByteArray("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
        QCOMPARE(
            CommonUtils::x25519PublicKey(QByteArray::fromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb")).toHex(),
            QByteArray("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    }

    void generatedPairs()
    {
        // What comes back is a Curve25519 pair as WireGuard uses it, in base64; the checks below
        // look at its form and then have wg derive the public half.
        const auto [privateKey, publicKey] = awaitTask(CommonUtils::generateKeyPairSigningEd25519());
        const auto other = awaitTask(CommonUtils::generateKeyPairSigningEd25519());
        QVERIFY(other.first != privateKey);
        for (const QString &key : {privateKey, publicKey}) {
            // 32 bytes make 44 characters of base64: ten groups of three bytes give 40, and the
            // last two bytes give three more and one "=".
            QCOMPARE(key.size(), 44);
            QVERIFY(key.endsWith(QLatin1Char('=')));
        }
        const QByteArray scalar = QByteArray::fromBase64(privateKey.toLatin1());
        QCOMPARE(scalar.size(), 32);
        // The clamping of X25519: the lowest three bits of the first byte are clear, and in the
        // last byte the top bit is clear and the next one set, which puts it between 0x40 and
        // 0x7f.
        QCOMPARE(quint8(scalar.at(0)) & 0x07, 0);
        QCOMPARE(quint8(scalar.at(31)) & 0xC0, 0x40);
        // WireGuard's own tool derives the same public key.
        QProcess wg;
        wg.start(QStringLiteral("wg"), {QStringLiteral("pubkey")});
        if (!wg.waitForStarted(3000))
            QSKIP("wg is not installed");
        wg.write(privateKey.toLatin1() + '\n');
        // Marks the end of the input; wg would otherwise go on waiting for more.
        wg.closeWriteChannel();
        QVERIFY(wg.waitForFinished(5000));
        QCOMPARE(QString::fromLatin1(wg.readAllStandardOutput().trimmed()), publicKey);
    }

    void stageEvents_data()
    {
        QTest::addColumn<QVariant>("event");
        QTest::addColumn<int>("stage");
        // A refusal has no stage of its own and counts as disconnected.
        QTest::newRow("denied") << QVariant("denied") << int(VpnStage::disconnected);
        QTest::newRow("no_connection") << QVariant("no_connection") << int(VpnStage::noConnection);
        QTest::newRow("prepare") << QVariant("prepare") << int(VpnStage::preparing);
        QTest::newRow("wait_connection") << QVariant("wait_connection") << int(VpnStage::waitingConnection);
        // The match is exact and knows the wire texts alone: "prepare" is one, "preparing" is not.
        // Whatever is not recognised becomes noConnection, a value that is no text included.
        QTest::newRow("a value's name, not its wire text") << QVariant("preparing") << int(VpnStage::noConnection);
        QTest::newRow("waitingConnection by name") << QVariant("waitingConnection") << int(VpnStage::noConnection);
        QTest::newRow("capital letter") << QVariant("Connected") << int(VpnStage::noConnection);
        QTest::newRow("not a text") << QVariant(3) << int(VpnStage::noConnection);
        QTest::newRow("exiting") << QVariant("exiting") << int(VpnStage::exiting);
        QTest::newRow("connection_lost") << QVariant("connection_lost") << int(VpnStage::connectionLost);
        QTest::newRow("reconnect") << QVariant("reconnect") << int(VpnStage::reconnect);
    }

    void stageEvents()
    {
        QFETCH(QVariant, event);
        QFETCH(int, stage);
        QCOMPARE(int(stageFromEvent(event)), stage);
        QCOMPARE(textForm(VpnStage::connected), QStringLiteral("VpnStage.connected"));
    }

    void missingServiceFailsLikeAMissingPlugin()
    {
        LogCapture log;
        StageLog heard(m_vpn);
        QList<VpnStage> &stages = heard.stages;
        // Needs a socket at which nothing listens, so this slot stands before the ones that start
        // a service. Both tasks end normally: the manager turns the failure into a log line, and
        // the log is where it shows.
        awaitTask(m_vpn.initializeVpn());
        awaitTask(m_vpn.connectVpn(sampleConfig(), QStringLiteral("DE")));
        QCOMPARE(log.matching(QStringLiteral("failed to initialize: ")).size(), 1);
        QCOMPARE(log.matching(QStringLiteral("failed to start ")).size(), 1);
        QVERIFY(log.matching(QStringLiteral("MissingPluginException")).size() >= 2);
        QVERIFY(stages.isEmpty());
        // Looks for the first letters of the sample's default private key, since a failure message
        // could carry the configuration it was about.
        for (const QString &line : log.all())
            QVERIFY2(!line.contains(QStringLiteral("yAnz5TF")), "the private key reached the log");
        QVERIFY(!awaitTask(m_vpn.tunnelFigures())); // no service: no figures

        // Without peers nothing is sent and nothing logged; with an empty list, a failure.
        WireGuardConfig noPeers = sampleConfig();
        noPeers.peers.reset();
        awaitTask(m_vpn.connectVpn(noPeers, QStringLiteral("DE")));
        WireGuardConfig emptyPeers = sampleConfig();
        emptyPeers.peers = QList<WireGuardPeer>();
        awaitTask(m_vpn.connectVpn(emptyPeers, QStringLiteral("DE")));
        // One more than above, from the empty list; the configuration with unset peers added
        // nothing.
        QCOMPARE(log.matching(QStringLiteral("failed to start ")).size(), 2);
        QCOMPARE(log.matching(QStringLiteral("failed to initialize: ")).size(), 1);
    }

    // Run by tests/tunnel/real_tunnel.sh, which sets up the peer and the service.
    void realTunnel()
    {
        const QString ns = qEnvironmentVariable("KORVESSA_REAL_TUNNEL_NETNS");
        if (ns.isEmpty())
            QSKIP("run by tests/tunnel/real_tunnel.sh");
        const auto [privateKey, publicKey] = awaitTask(CommonUtils::generateKeyPairSigningEd25519());
        // The peer has to know the new key before the client connects, or its handshake stays
        // unanswered. The allowed address must be the interface's own, as WireGuard drops packets
        // from any other source.
        QCOMPARE(QProcess::execute(QStringLiteral("ip"),
                                   {QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral("wg"), QStringLiteral("set"),
                                    realPeerInterface(), QStringLiteral("peer"), publicKey, QStringLiteral("allowed-ips"),
                                    QStringLiteral("10.66.0.2/32")}),
                 0);
        WireGuardConfig config;
        config.interface = WireGuardInterface{QStringList{QStringLiteral("10.66.0.2/32")}, std::nullopt, 1420, std::nullopt, privateKey};
        config.peers = QList<WireGuardPeer>{WireGuardPeer{QStringList{QStringLiteral("10.66.0.1/32")}, QStringLiteral("10.99.0.2:51820"),
                                                          25, std::nullopt, qEnvironmentVariable("KORVESSA_REAL_TUNNEL_PEER_KEY")}};
        StageLog heard(m_vpn);
        QList<VpnStage> &stages = heard.stages;
        awaitTask(m_vpn.initializeVpn());
        // The service reports its stage on connection. Waiting for that also keeps stages.last()
        // below from reading an empty list.
        QTRY_VERIFY(!stages.isEmpty());
        awaitTask(m_vpn.connectVpn(config, QStringLiteral("DE")));
        // A failed start ends the wait as well, so it is reported at once by the comparison after
        // it and not after 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(stages.last() == VpnStage::connected || stages.last() == VpnStage::noConnection, 30000);
        QCOMPARE(stages.last(), VpnStage::connected);

        // The name carries the "DE" given to connectVpn. The interface is named like the file
        // without its ending, which the last check of this slot relies on.
        const QString file = qEnvironmentVariable("KORVESSA_REAL_TUNNEL_RUNTIME") + QStringLiteral("/korvessa_vpn_DE.conf");
        const auto mode = QFile::permissions(file);
        QVERIFY(mode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        // Qt keeps the group's rights in the third hex digit and the others' in the fourth:
        // ReadGroup is 0x0040 and ReadOther 0x0004, so the mask covers both.
        QCOMPARE(int(mode & 0x00FF), 0); // nothing for the group or others
        QCOMPARE(pingFromTunnelSide(), 0);

        awaitTask(m_vpn.disconnect());
        QTRY_VERIFY_WITH_TIMEOUT(stages.last() == VpnStage::disconnected, 15000);
        // The file holds the private key and must not outlast the tunnel.
        QVERIFY(!QFile::exists(file));

        // Texts with a hidden command, sent straight to the service, run nothing.
        const QString marker = QDir::tempPath() + QStringLiteral("/korvessa-owned-real");
        // A marker left by an earlier run would look like a command that ran.
        QFile::remove(marker);
        QString base = config.contentString();
        // The line stands in a different place each time: after the peer's lines, inside
        // [Interface] in small letters, in a second [Interface] with extra spaces, and under a
        // further [Peer].
        const QStringList hostile{
            base + QStringLiteral("PostUp = touch ") + marker + QLatin1Char('\n'),
            QString(base).replace(QStringLiteral("MTU = 1420\n"),
                                  QStringLiteral("MTU = 1420\npostup = touch ") + marker + QLatin1Char('\n')),
            config.contentString() + QStringLiteral("[Interface]\n  PostUp  =  touch ") + marker + QLatin1Char('\n'),
            config.contentString() + QStringLiteral("[Peer]\nPreDown = touch ") + marker + QLatin1Char('\n'),
        };
        for (const QString &text : hostile) {
            // The channel takes finished text, so what VpnManager checks in a configuration plays
            // no part here. The service's refusal comes back as a PlatformException.
            QCoro::Task<QVariant> call = PlatformChannels::method(QLatin1String(channels::tunnel::control))
                                             .invokeMethod(QStringLiteral("start"), QVariantMap{{QStringLiteral("wgQuickConfig"), text}});
            QVERIFY_THROWS_EXCEPTION(engine::PlatformException, awaitTask(std::move(call)));
        }
        // Gives a command that was started after all the time to create its marker; checked at
        // once, its absence would prove little.
        QTest::qWait(500);
        QVERIFY(!QFile::exists(marker));
        QVERIFY(QProcess::execute(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("show"), QStringLiteral("korvessa_vpn_DE")})
                != 0);
    }

    // Run by tests/tunnel/full_tunnel.sh: the development backend's full-tunnel
    // configuration through korvessa-tunneld, which runs in a client namespace of its own.
    void fullTunnel()
    {
        const QString clientNs = qEnvironmentVariable("KORVESSA_FULL_TUNNEL_NETNS");
        if (clientNs.isEmpty())
            QSKIP("run by tests/tunnel/full_tunnel.sh");
        // Gives the exit code of a command run in the client's namespace, so 0 means success for
        // ping as well.
        const auto inClient = [&](QStringList command) {
            return QProcess::execute(QStringLiteral("ip"),
                                     QStringList{QStringLiteral("netns"), QStringLiteral("exec"), clientNs} + command);
        };
        const auto ping = [&](const QString &address) {
            return inClient(
                {QStringLiteral("ping"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-W"), QStringLiteral("3"), address});
        };
        // Everything a full tunnel changes and must give back: routes, rules, nft tables, resolv.conf.
        const auto machineState = [&] {
            QString state;
            for (const QStringList &command : {QStringList{QStringLiteral("ip"), QStringLiteral("-4"), QStringLiteral("route"),
                                                           QStringLiteral("show"), QStringLiteral("table"), QStringLiteral("all")},
                                               QStringList{QStringLiteral("ip"), QStringLiteral("-6"), QStringLiteral("route"),
                                                           QStringLiteral("show"), QStringLiteral("table"), QStringLiteral("all")},
                                               QStringList{QStringLiteral("ip"), QStringLiteral("-4"), QStringLiteral("rule")},
                                               QStringList{QStringLiteral("ip"), QStringLiteral("-6"), QStringLiteral("rule")},
                                               QStringList{QStringLiteral("nft"), QStringLiteral("list"), QStringLiteral("ruleset")},
                                               QStringList{QStringLiteral("cat"), QStringLiteral("/etc/resolv.conf")}}) {
                QProcess process;
                // ip netns exec puts the files kept for a namespace under /etc/netns in place of
                // those in /etc, so cat can show the client's own resolv.conf.
                process.start(QStringLiteral("ip"), QStringList{QStringLiteral("netns"), QStringLiteral("exec"), clientNs} + command);
                process.waitForFinished();
                // Each output is headed by its command, such as "ip -4 rule:", so two states can
                // be compared as one text and a difference can be placed.
                state += command.join(QLatin1Char(' ')) + QStringLiteral(":\n") + QString::fromUtf8(process.readAllStandardOutput());
            }
            return state;
        };
        const auto resolve = [&](const QString &name) {
            QProcess process;
            process.start(
                QStringLiteral("ip"),
                {QStringLiteral("netns"), QStringLiteral("exec"), clientNs, QStringLiteral("getent"), QStringLiteral("ahostsv4"), name});
            process.waitForFinished(15000);
            return QString::fromUtf8(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0).trimmed();
        };

        devbackend::DevBackend backend(
            devbackend::PeerOptions::fullTunnel(qEnvironmentVariable("KORVESSA_REAL_TUNNEL_PEER_KEY"), QStringLiteral("10.99.0.2:51820")));
        backend.teachPeerKeysIn(qEnvironmentVariable("KORVESSA_REAL_TUNNEL_NETNS"), realPeerInterface());
        QVERIFY(backend.listen());
        useBackendAt(backend.baseUrl().toString());
        GraphqlDataProvider provider;
        awaitTask(provider.initProvider());
        awaitTask(provider.updateToken(signInAtDevBackend(backend)));
        const auto [privateKey, publicKey] = awaitTask(CommonUtils::generateKeyPairSigningEd25519());
        GraphqlDataProviderImplement vpn(provider);
        std::optional<WireGuardConfig> config = awaitTask(vpn.createMutationGetWireGuardConfig(QStringLiteral("DE"), {}, publicKey));
        QVERIFY(config && config->interface);
        // The backend was sent the public key alone, so the private half is put in here, before
        // the text for the service is made.
        config->interface->privateKey = privateKey;
        QVERIFY(config->contentString().contains(QStringLiteral("AllowedIPs = 0.0.0.0/0, ::/0")));

        // Taken before the service is asked for anything: this is the state that the disconnect
        // has to bring back in full.
        const QString before = machineState();
        QVERIFY(ping(QStringLiteral("10.77.0.1")) != 0); // nothing leads there yet
        StageLog heard(m_vpn);
        QList<VpnStage> &stages = heard.stages;
        awaitTask(m_vpn.initializeVpn());
        QTRY_VERIFY(!stages.isEmpty());
        QElapsedTimer connecting;
        connecting.start();
        awaitTask(m_vpn.connectVpn(*config, QStringLiteral("DE")));
        QTRY_VERIFY_WITH_TIMEOUT(stages.last() == VpnStage::connected || stages.last() == VpnStage::noConnection, 30000);
        QCOMPARE(stages.last(), VpnStage::connected);
        qInfo("full tunnel connected in %lld ms", qint64(connecting.elapsed()));

        // One address of each family, because IPv4 and IPv6 have routes and rules of their own and
        // one can work without the other.
        QCOMPARE(ping(QStringLiteral("10.77.0.1")), 0);
        QCOMPARE(ping(QStringLiteral("fd77::1")), 0);
        QElapsedTimer resolving;
        resolving.start();
        QCOMPARE(resolve(QStringLiteral("beyond.korvessa.test")), QStringLiteral("10.77.0.1")); // asked through the tunnel
        qInfo("a name resolved through the tunnel in %lld ms", qint64(resolving.elapsed()));
        QVERIFY(machineState().contains(QStringLiteral("nameserver 10.66.0.1")));

        awaitTask(m_vpn.disconnect());
        QTRY_VERIFY_WITH_TIMEOUT(stages.last() == VpnStage::disconnected, 15000);
        // Read as soon as the stage is heard, with no pause: when the service says disconnected,
        // everything must already be given back.
        const QString after = machineState();
        // Names the lines that differ before the comparison fails, as QCOMPARE cuts long texts
        // short. A line that has merely moved is not named here, yet still fails the comparison.
        for (const QString &line : after.split(QLatin1Char('\n')))
            if (!before.contains(line))
                qWarning().noquote() << "left behind:" << line;
        for (const QString &line : before.split(QLatin1Char('\n')))
            if (!after.contains(line))
                qWarning().noquote() << "gone:" << line;
        QCOMPARE(after, before);
        QVERIFY(ping(QStringLiteral("10.77.0.1")) != 0);
    }

    void unsafeValuesAreRefusedBeforeAnythingIsSent_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("value");
        // Each row spoils one field and leaves the rest of the sample as it is, so the refusal can
        // be put down to that value. A line break would begin a new setting in the wg-quick text,
        // and a # would turn the rest of the line into a comment.
        QTest::newRow("line feed in an address") << "address"
                                                 << "10.66.0.2/32\nPostUp = touch /tmp/korvessa-owned";
        QTest::newRow("carriage return in DNS") << "dns"
                                                << "10.66.0.1\rPostUp = id";
        QTest::newRow("hash in an endpoint") << "endpoint"
                                             << "203.0.113.7:51820#";
        // Joined from parts, because a plain C string turned into a QString ends at its first NUL.
        QTest::newRow("NUL in a key") << "publicKey" << QStringLiteral("abc") + QChar(0) + QStringLiteral("def");
        QTest::newRow("byte-order mark") << "allowedIps" << QChar(0xFEFF) + QStringLiteral("0.0.0.0/0");
    }

    void unsafeValuesAreRefusedBeforeAnythingIsSent()
    {
        QFETCH(QString, field);
        QFETCH(QString, value);
        WireGuardConfig config = sampleConfig();
        // The last branch takes every name not listed before it, so a new field in the table needs
        // a branch here or its value lands in allowedIps.
        if (field == QLatin1String("address"))
            config.interface->address = QStringList{value};
        else if (field == QLatin1String("dns"))
            config.interface->dns = QStringList{value};
        else if (field == QLatin1String("endpoint"))
            (*config.peers)[0].endpoint = value;
        else if (field == QLatin1String("publicKey"))
            (*config.peers)[0].publicKey = value;
        else
            (*config.peers)[0].allowedIps = QStringList{value};
        LogCapture log;
        awaitTask(m_vpn.connectVpn(config, QStringLiteral("DE")));
        // The refusal has to come before the manager turns to the service. An attempt to
        // initialise would have left one of the two lines that are looked for next.
        QCOMPARE(log.matching(QStringLiteral("failed to start ")).size(), 1);
        QVERIFY(log.matching(QStringLiteral("failed to initialize")).isEmpty()); // nothing was sent
        QVERIFY(log.matching(QStringLiteral("initialize success")).isEmpty());
    }

    void tunnelThroughTheService()
    {
        if (qEnvironmentVariableIsSet("KORVESSA_REAL_TUNNEL_NETNS"))
            QSKIP("the real tunnel run has its own service");
        QProcess service;
        QVERIFY(startSimulatedTunnelService(service, m_dir.filePath(QStringLiteral("tunneld.sock"))));

        LogCapture log;
        StageLog heard(m_vpn);
        QList<VpnStage> &second = heard.stages;
        awaitTask(m_vpn.initializeVpn());
        awaitTask(m_vpn.initializeVpn()); // following twice hears each stage once
        QTRY_VERIFY(!second.isEmpty()); // the service reports where it stands on connect
        QCOMPARE(second.last(), VpnStage::disconnected);
        // Drops the report made on connection, so that the counts below belong to this start
        // alone.
        second.clear();

        const auto [privateKey, publicKey] = awaitTask(CommonUtils::generateKeyPairSigningEd25519());
        Q_UNUSED(publicKey);
        awaitTask(m_vpn.connectVpn(sampleConfig(privateKey), QStringLiteral("DE")));
        QCOMPARE(log.matching(QStringLiteral("initialize success korvessa_vpn")).size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!second.isEmpty() && second.last() == VpnStage::connected, 5000);
        QVERIFY(second.contains(VpnStage::connecting));
        // If the second initializeVpn had subscribed again, this count and the next would be 2.
        QCOMPARE(second.count(VpnStage::connected), 1);
        QCOMPARE(second.count(VpnStage::connecting), 1);
        // The plug-in passes "status" on: the simulated tunnel's figures.
        const std::optional<TunnelFigures> up = awaitTask(m_vpn.tunnelFigures());
        QVERIFY(up && up->receivedBytes > 0 && up->sentBytes > 0);
        // The time is an optional, so it is tested before it is compared: without a handshake
        // there would be no number.
        QVERIFY(up->secondsSinceHandshake && *up->secondsSinceHandshake < 5);
        // Several requests under way at once, their answers arriving together: each call
        // gets its own answer (the panel and the health check ask side by side).
        std::vector<QCoro::Task<std::optional<TunnelFigures>>> asking;
        // A QCoro task runs up to its first wait as soon as it is called, so all four requests are
        // under way before the loop below awaits the first.
        for (int i = 0; i < 4; ++i)
            asking.push_back(m_vpn.tunnelFigures());
        for (auto &task : asking) {
            const std::optional<TunnelFigures> figures = awaitTask(std::move(task));
            QVERIFY(figures && figures->sentBytes > 0);
        }

        awaitTask(m_vpn.disconnect());
        QTRY_VERIFY_WITH_TIMEOUT(second.last() == VpnStage::disconnected, 5000);
        // With the tunnel down the service still answers, with figures at their defaults. That
        // differs from the empty optional that missingServiceFailsLikeAMissingPlugin gets when
        // nobody answers.
        QCOMPARE(awaitTask(m_vpn.tunnelFigures()), std::optional<TunnelFigures>(TunnelFigures{}));
        QVERIFY(second.contains(VpnStage::disconnecting));
        QVERIFY(!log.matching(QStringLiteral("VPNManager - status changed VpnStage.connected")).isEmpty());

        // A configuration the service refuses (a command hidden in it) never starts.
        WireGuardConfig hostile = sampleConfig(privateKey);
        hostile.interface->dns = QStringList{QStringLiteral("10.66.0.1\nPostUp = touch /tmp/korvessa-owned")};
        awaitTask(m_vpn.connectVpn(hostile, QStringLiteral("DE")));
        // The single line is from the refused configuration, so the count also shows that the
        // first connect logged no failure.
        QCOMPARE(log.matching(QStringLiteral("failed to start ")).size(), 1);
        QVERIFY(!QFile::exists(QStringLiteral("/tmp/korvessa-owned")));

        // Frees the socket's path, at which anotherUsersTunnel listens with a server of its own.
        service.terminate();
        service.waitForFinished();
    }

    // A tunnel the service says is another user's reaches the window as that, whatever its
    // stage; a service that does not say (an older one) has a tunnel anybody may stop.
    void anotherUsersTunnel_data()
    {
        QTest::addColumn<QByteArray>("event");
        QTest::addColumn<int>("stage");
        // Each row expects something else than the row before, so that a late event from
        // the row before cannot pass for this row's.
        QTest::newRow("the user's own") << QByteArray(R"({"event":"stage","stage":"connected","own":true})") << int(VpnStage::connected);
        QTest::newRow("another user's, connected")
            << QByteArray(R"({"event":"stage","stage":"connected","own":false})") << int(VpnStage::inUseElsewhere);
        QTest::newRow("an older service") << QByteArray(R"({"event":"stage","stage":"connected"})") << int(VpnStage::connected);
        QTest::newRow("another user's, lost") << QByteArray(R"({"event":"stage","stage":"connection_lost","own":false})")
                                              << int(VpnStage::inUseElsewhere);
    }

    void anotherUsersTunnel()
    {
        QFETCH(QByteArray, event);
        QFETCH(int, stage);
        if (qEnvironmentVariableIsSet("KORVESSA_REAL_TUNNEL_NETNS"))
            QSKIP("the real tunnel run has its own service");
        // A service that says one thing to whoever connects.
        const QString path = m_dir.filePath(QStringLiteral("tunneld.sock"));
        // A socket file left by an earlier service would make listen fail, as the address would
        // count as taken.
        QLocalServer::removeServer(path);
        QLocalServer server;
        QVERIFY(server.listen(path));
        QObject::connect(&server, &QLocalServer::newConnection, &server, [&] {
            // One signal can stand for several waiting connections, so all are taken. The line
            // feed ends the event for the reader.
            while (QLocalSocket *client = server.nextPendingConnection())
                client->write(event + '\n');
        });
        StageLog heard(m_vpn);
        QList<VpnStage> &stages = heard.stages;
        awaitTask(m_vpn.initializeVpn());
        // -1 stands for nothing heard yet and keeps last() away from an empty list. The limit is
        // long because the manager may first have to notice that the server of the row before is
        // gone.
        QTRY_COMPARE_WITH_TIMEOUT(stages.isEmpty() ? -1 : int(stages.last()), stage, 10000);
    }

    // An installed client finds the service where its data/config.json says; the
    // environment variable still wins. (The installed end-to-end run uses it for real.)
    void socketPath_data()
    {
        // The variable comes first, then config.json, then the fixed path under /run. A relative
        // path, a damaged file or no file leads to the fixed path and not to an error.
        QTest::addColumn<QString>("environment");
        QTest::addColumn<QByteArray>("configFile");
        QTest::addColumn<QString>("expected");
        QTest::newRow("from the configuration")
            << "" << QByteArray(R"({"KORVESSA_TUNNEL_SOCKET": "/run/elsewhere/t.sock"})") << "/run/elsewhere/t.sock";
        QTest::newRow("the environment wins") << "/run/env/t.sock" << QByteArray(R"({"KORVESSA_TUNNEL_SOCKET": "/run/elsewhere/t.sock"})")
                                              << "/run/env/t.sock";
        QTest::newRow("a relative path is not taken")
            << "" << QByteArray(R"({"KORVESSA_TUNNEL_SOCKET": "t.sock"})") << "/run/korvessa-vpn/tunneld.sock";
        QTest::newRow("no configuration file") << "" << QByteArray() << "/run/korvessa-vpn/tunneld.sock";
        QTest::newRow("a damaged configuration file") << "" << QByteArray("{not json") << "/run/korvessa-vpn/tunneld.sock";
    }

    void socketPath()
    {
        QFETCH(QString, environment);
        QFETCH(QByteArray, configFile);
        QFETCH(QString, expected);
        QTemporaryDir data;
        if (!configFile.isEmpty()) {
            QFile config(data.filePath(QStringLiteral("config.json")));
            QVERIFY(config.open(QIODevice::WriteOnly));
            // The file is closed, and so written out, at the end of this block, before the path is
            // looked up.
            config.write(configFile);
        }
        const QByteArray saved = qgetenv("KORVESSA_TUNNEL_SOCKET");
        // Removed and not set to an empty text, so that these rows run without the variable.
        if (environment.isEmpty())
            qunsetenv("KORVESSA_TUNNEL_SOCKET");
        else
            qputenv("KORVESSA_TUNNEL_SOCKET", environment.toUtf8());
        const QString found = tunnel::tunnelSocketPath(data.path());
        // Put back before the comparison, because a failing QCOMPARE returns at once and the other
        // slots need the value from initTestCase.
        qputenv("KORVESSA_TUNNEL_SOCKET", saved);
        QCOMPARE(found, expected);
    }
};

// Runs with an event loop but without a GUI application, so these tests need no display.
QTEST_GUILESS_MAIN(TestTunnel)
#include "tst_tunnel.moc"
