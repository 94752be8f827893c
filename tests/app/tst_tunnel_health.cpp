/*
 * Checks the tunnel's figures and the verdicts drawn from them, at two depths. The first class
 * answers the control channel itself: a test sets m_answer or m_error, calls through VpnManager or
 * TunnelPlugin, and compares what comes back. The same class drives TunnelHealth with scripted
 * looks a few milliseconds apart, so no network is involved. The second class connects a real
 * tunnel, keeps a ping running through it, and blocks the peer's port with nft to provoke a stall
 * and a recovery. main runs the second class alone when a peer namespace is given, and otherwise
 * both, the second one then skipping itself.
 */
#include "app/backend_config.h"
#include "app/tunnel_fixtures.h"
#include "engine/channel_names.h"
#include "engine/engine.h"
#include "platform/platform_channels.h"
#include "real_peer.h"
#include "test_support.h"
#include "tunnel/tunnel_plugin.h"
#include "tunnel_plugin/tunnel_plugin.h"
#include "ui/common_utils.h"
#include "vpn/tunnel_health.h"
#include "vpn/vpn_manager.h"

#include <QCoroSignal>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono_literals;

namespace {
WireGuardConfig configFor(const QString &privateKey, const QString &peerKey, const QString &endpoint)
{
    WireGuardConfig config;
    config.interface = WireGuardInterface{QStringList{QStringLiteral("10.66.0.2/32")}, std::nullopt, 1420, std::nullopt, privateKey};
    config.peers = QList<WireGuardPeer>{WireGuardPeer{QStringList{QStringLiteral("10.66.0.1/32")}, endpoint, 25, std::nullopt, peerKey}};
    return config;
}

// "sent/age": bytes sent and seconds since the handshake ("-": none yet); "none": the
// source has no figures.
std::optional<TunnelFigures> look(const QString &text)
{
    // The word is tested before the split because it has no slash, and parts.at(1) below needs
    // one.
    if (text == QLatin1String("none"))
        return std::nullopt;
    const QStringList parts = text.split(QLatin1Char('/'));
    // The received count is fixed at 1000, so only the bytes sent and the age vary between looks.
    // "200/21" gives 200 sent and 21 s; "100/-" leaves the age unset, which is not the same as an
    // age of 0.
    TunnelFigures figures{1000, parts.at(0).toLongLong(), std::nullopt};
    if (parts.at(1) != QLatin1String("-"))
        figures.secondsSinceHandshake = parts.at(1).toLongLong();
    return figures;
}
} // namespace

// Lets a test hold a look of the health check until it opens.
class Gate : public QObject {
    Q_OBJECT
signals:
    // One emission resumes the looks that are waiting at that moment. A look that starts to wait
    // later needs another emission.
    void opened();
};

// The figures and the version as the application gets them through the control channel,
// from a service of this release or an older one, and the health check's verdicts.
class TestTunnelFiguresAndHealth : public QObject {
    Q_OBJECT

    engine::Messenger m_messenger;
    // Shared by all tests of the class, so what it remembers outlives a single test.
    // serviceOfAnotherRelease() relies on being the only test here that connects through it.
    VpnManager m_vpn{TunnelPlugin::instance()};
    // What the stand-in for the service answers; an error code instead when set
    // ("missing": no service at all).
    QVariant m_answer;
    QString m_error;
    // Method names in the order of the calls, those answered with an error included.
    QStringList m_calls;

private slots:
    void initTestCase()
    {
        useBackendAt(QStringLiteral("http://127.0.0.1:1"));
        PlatformChannels::setMessenger(&m_messenger);
        engine::MethodChannel(&m_messenger, QLatin1String(channels::tunnel::control))
            .setMethodCallHandler([this](const QString &method, const QVariant &) -> QCoro::Task<QVariant> {
                // Recorded before the throws below, so that a failed call is counted too. The
                // lambda is a coroutine: an exception is kept in its task and comes out where the
                // task is awaited.
                m_calls.append(method);
                if (m_error == QLatin1String("missing"))
                    throw engine::MethodNotImplemented{};
                if (!m_error.isEmpty())
                    throw engine::PlatformException(m_error, QStringLiteral("unknown method"));
                // "start" succeeds whatever m_answer holds, so a test can put a version map into
                // m_answer and still have the connect go through.
                co_return method == QLatin1String("start") ? QVariant(true) : m_answer;
            });
    }

    void init()
    {
        // Qt Test runs init() before every data row as well as every test, so no row sees the
        // answer, the error or the calls of the one before it.
        m_answer = {};
        m_error.clear();
        m_calls.clear();
    }

    void status_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("known");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("age"); // -1: no handshake
        // The values are taken as QVariant so that each keeps the type the row gives it: an int, a
        // double, a text or a null reaches the reader of the map unchanged.
        const auto answer = [](QVariant received, QVariant sent, QVariant age) {
            return QVariant(QVariantMap{{QStringLiteral("stage"), QStringLiteral("connected")},
                                        {QStringLiteral("receivedBytes"), received},
                                        {QStringLiteral("sentBytes"), sent},
                                        {QStringLiteral("secondsSinceHandshake"), age}});
        };
        // A key that is present with a null value, as opposed to a key that is absent. For the age
        // it means "no handshake yet" and the reading still counts.
        const QVariant null = QVariant::fromValue(nullptr);
        // The LL suffixes are needed: a qint64 column accepts only that type, and a plain int
        // would fail when the row is built.
        QTest::newRow("figures") << answer(18244LL, 9012LL, 41LL) << "" << true << 18244LL << 9012LL << 41LL;
        QTest::newRow("no handshake yet") << answer(0, 148, null) << "" << true << 0LL << 148LL << -1LL;
        // 5e9 does not fit in 32 bits, so the row would also catch a count narrowed to int on the
        // way.
        QTest::newRow("whole numbers as doubles") << answer(5e9, 2.0, 3.0) << "" << true << 5000000000LL << 2LL << 3LL;
        // In this row and the next three the call ends in an error. tunnelFigures() has to turn
        // each into "no figures" and not let the exception through.
        QTest::newRow("an older service: not_implemented") << QVariant() << "not_implemented" << false << 0LL << 0LL << -1LL;
        QTest::newRow("an older service: bad_request") << QVariant() << "bad_request" << false << 0LL << 0LL << -1LL;
        QTest::newRow("no service") << QVariant() << "missing" << false << 0LL << 0LL << -1LL;
        QTest::newRow("a failed reading") << QVariant() << "tunnel_error" << false << 0LL << 0LL << -1LL;
        QTest::newRow("a plain true") << QVariant(true) << "" << false << 0LL << 0LL << -1LL;
        QTest::newRow("a negative count") << answer(-1, 5, 1) << "" << false << 0LL << 0LL << -1LL;
        QTest::newRow("a count that is not whole") << answer(1.5, 5, 1) << "" << false << 0LL << 0LL << -1LL;
        // 1e19 is a whole number, but the largest qint64 is about 9.22e18. It has to be refused
        // before any conversion, since casting such a double to an integer is undefined.
        QTest::newRow("a count beyond 64 bits") << answer(1e19, 5, 1) << "" << false << 0LL << 0LL << -1LL;
        QTest::newRow("a count as text") << answer(QStringLiteral("12"), 5, 1) << "" << false << 0LL << 0LL << -1LL;
        QTest::newRow("a count missing") << QVariant(QVariantMap{{QStringLiteral("sentBytes"), 5}}) << "" << false << 0LL << 0LL << -1LL;
        // A negative age discards the whole reading, although both counts are valid; a null age
        // does not.
        QTest::newRow("a negative age") << answer(1, 5, -3) << "" << false << 0LL << 0LL << -1LL;
    }

    void status()
    {
        QFETCH(QVariant, answer);
        QFETCH(QString, error);
        QFETCH(bool, known);
        QFETCH(qint64, received);
        QFETCH(qint64, sent);
        QFETCH(qint64, age);
        m_answer = answer;
        m_error = error;
        const std::optional<TunnelFigures> figures = awaitTask(m_vpn.tunnelFigures());
        // Exactly one call, also after an error: a failed reading is not tried again.
        QCOMPARE(m_calls, QStringList{QStringLiteral("status")});
        QCOMPARE(figures.has_value(), known);
        if (figures) {
            QCOMPARE(figures->receivedBytes, received);
            QCOMPARE(figures->sentBytes, sent);
            // -1 can stand for "no handshake" because a reading with a negative age never gets
            // this far.
            QCOMPARE(figures->secondsSinceHandshake.value_or(-1), age);
        }
    }

    // The server's address as the service says it is kept only as an address or a name
    // with its port.
    void serverAddress_data()
    {
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("kept");
        QTest::newRow("IPv4 and port") << "192.0.2.7:51820"
                                       << "192.0.2.7:51820";
        QTest::newRow("IPv6 in brackets") << "[2001:db8::7]:51820"
                                          << "[2001:db8::7]:51820";
        QTest::newRow("a name") << "de-1.vpn.example:51820"
                                << "de-1.vpn.example:51820";
        // These two rows hold no port, so they test the length alone: 261 characters are kept
        // whole, and 262 give an empty text, not a shortened one.
        QTest::newRow("the longest") << QString(261, u'a') << QString(261, u'a');
        QTest::newRow("too long") << QString(262, u'a') << "";
        QTest::newRow("a space") << "192.0.2.7 :51820"
                                 << "";
        // In a regular expression a closing $ also matches just before a final line break, so a
        // check that ends that way would let this text through.
        QTest::newRow("a line break at its end") << "192.0.2.7:51820\n"
                                                 << "";
        // A letter by Unicode's rules, so a check that asks only "is it a letter?" would accept
        // it.
        QTest::newRow("a letter beyond ASCII") << QStringLiteral("d\u00e9.vpn.example:1") << "";
        QTest::newRow("a slash") << "192.0.2.7/32"
                                 << "";
    }

    void serverAddress()
    {
        QFETCH(QString, said);
        QFETCH(QString, kept);
        // There is no "secondsSinceHandshake" here and figures are still expected: a missing age,
        // unlike a missing count, does not discard the reading.
        m_answer =
            QVariantMap{{QStringLiteral("receivedBytes"), 1}, {QStringLiteral("sentBytes"), 2}, {QStringLiteral("serverAddress"), said}};
        const std::optional<TunnelFigures> figures = awaitTask(m_vpn.tunnelFigures());
        // Holds for the refused addresses too: a bad address empties its own field and leaves the
        // rest of the reading in place.
        QVERIFY(figures);
        QCOMPARE(figures->serverAddress, kept);
    }

    void initializeVersion_data()
    {
        QTest::addColumn<QVariant>("answer");
        QTest::addColumn<QString>("version");
        QTest::newRow("this release") << QVariant(QVariantMap{{QStringLiteral("version"), QStringLiteral("1.0.4.6")}}) << "1.0.4.6";
        // An answer without a version in text form yields an empty string, not an error, which
        // versionsDiffer() then takes as "nothing to compare".
        QTest::newRow("an older service: true") << QVariant(true) << "";
        QTest::newRow("a version that is not text") << QVariant(QVariantMap{{QStringLiteral("version"), 3}}) << "";
        QTest::newRow("an object without a version") << QVariant(QVariantMap{}) << "";
    }

    void initializeVersion()
    {
        QFETCH(QVariant, answer);
        QFETCH(QString, version);
        m_answer = answer;
        QCOMPARE(awaitTask(TunnelPlugin::instance().initialize(QStringLiteral("korvessa_vpn_DE"))), version);
    }

    void versionsDiffer_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("differ");
        // The dot and the plus sign both separate parts, so each side reads as 1, 0, 4, 6.
        QTest::newRow("the service's and the client's forms of one release") << "1.0.4.6"
                                                                             << "1.0.4+6" << false;
        QTest::newRow("a newer service") << "1.0.5.0"
                                         << "1.0.4+6" << true;
        QTest::newRow("another build of the release") << "1.0.4.7"
                                                      << "1.0.4+6" << true;
        QTest::newRow("fewer parts") << "1.0.4"
                                     << "1.0.4+6" << true;
        // Parts are compared as numbers: 01 equals 1 and 06 equals 6, where a comparison of the
        // texts would report a difference.
        QTest::newRow("leading zeros") << "01.0.4.06"
                                       << "1.0.4+6" << false;
        // These are 2^64 + 1 and 2^64. A conversion to 64 bits fails for both, and two failed
        // conversions would look equal, yet the row demands a difference.
        QTest::newRow("numbers too long for 64 bits") << "1.0.4.18446744073709551617"
                                                      << "1.0.4+18446744073709551616" << true;
        // An empty version on either side gives no verdict, so an unknown version is never
        // reported as a different one.
        QTest::newRow("an older service says nothing") << ""
                                                       << "1.0.4+6" << false;
        QTest::newRow("a client without a version") << "1.0.4.6"
                                                    << "" << false;
        QTest::newRow("the same text") << "1.1-beta"
                                       << "1.1-beta" << false;
        QTest::newRow("another text") << "1.1-beta"
                                      << "1.0.4+6" << true;
    }

    void versionsDiffer()
    {
        QFETCH(QString, service);
        QFETCH(QString, client);
        QFETCH(bool, differ);
        // The :: is required: inside the class the plain name finds this test slot, which takes no
        // arguments and hides the free function.
        QCOMPARE(::versionsDiffer(service, client), differ);
    }

    // One line and one signal per tunnel manager (the program has one), however often it
    // connects; the connect goes on.
    void serviceOfAnotherRelease()
    {
        LogCapture log;
        // The client's side of the comparison. It belongs to the whole process, so it has to be
        // set before the first connect and is cleared again at the end.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.0.4+6"));
        QSignalSpy differs(&m_vpn, &VpnManager::serviceVersionDiffers);
        const WireGuardConfig config =
            configFor(QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="),
                      QStringLiteral("HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw="), QStringLiteral("203.0.113.7:51820"));
        // The matching release comes first, which also shows that a connect without a difference
        // does not use up the single report.
        m_answer = QVariantMap{{QStringLiteral("version"), QStringLiteral("1.0.4.6")}};
        awaitTask(m_vpn.connectVpn(config, QStringLiteral("DE")));
        QCOMPARE(differs.size(), 0);

        m_answer = QVariantMap{{QStringLiteral("version"), QStringLiteral("1.0.5.0")}};
        awaitTask(m_vpn.connectVpn(config, QStringLiteral("DE")));
        awaitTask(m_vpn.connectVpn(config, QStringLiteral("DE")));
        QCOMPARE(differs.size(), 1);
        QCOMPARE(differs.at(0), (QVariantList{QStringLiteral("1.0.5.0"), QStringLiteral("1.0.4+6")}));
        QCOMPARE(log.matching(QStringLiteral("korvessa.vpn: korvessa-tunneld is version 1.0.5.0, this client is version 1.0.4+6")).size(),
                 1);
        // The looser text catches a second line with other version numbers, which the exact match
        // above would miss.
        QCOMPARE(log.matching(QStringLiteral("korvessa-tunneld is version")).size(), 1);
        // All three connects reached "start", so a differing version is reported but does not hold
        // the tunnel back.
        QCOMPARE(m_calls.count(QStringLiteral("start")), 3);
        QCoreApplication::setApplicationVersion(QString());
    }

    // A look every few milliseconds; a handshake older than 10 s is stale.
    void verdicts_data()
    {
        QTest::addColumn<QStringList>("looks");
        QTest::addColumn<QStringList>("heardSignals");
        QTest::addColumn<bool>("stalledAtEnd");
        QTest::newRow("fresh handshake while sending") << QStringList{"100/5", "200/6", "300/7"} << QStringList{} << false;
        // Both conditions are met at the second look: the age of 20 s is over the limit of 10 s,
        // and the bytes sent rose from 100 to 200.
        QTest::newRow("stale while sending") << QStringList{"100/20", "200/20"} << QStringList{"stalled"} << true;
        QTest::newRow("stale, nothing sent") << QStringList{"100/20", "100/21", "100/22"} << QStringList{} << false;
        // Sending shows only as a rise between two looks, so the first look can never give a
        // verdict.
        QTest::newRow("stale on the first look alone") << QStringList{"100/20"} << QStringList{} << false;
        QTest::newRow("no handshake ever") << QStringList{"100/-", "200/-", "300/-"} << QStringList{} << false;
        // A fall from 500 to 100 is not taken as sending, even though the handshake is stale.
        QTest::newRow("counters reset") << QStringList{"500/20", "100/21"} << QStringList{} << false;
        // A look without figures drops the count remembered before it. The 200 therefore has
        // nothing to be compared with, and the rise from 100 is not seen.
        QTest::newRow("no figures between two looks") << QStringList{"100/20", "none", "200/21"} << QStringList{} << false;
        // The closing "none" shows that missing figures do not lift a verdict already given.
        QTest::newRow("stalled once while the handshake ages")
            << QStringList{"100/20", "200/21", "300/22", "400/23", "none"} << QStringList{"stalled"} << true;
        QTest::newRow("recovery") << QStringList{"100/20", "200/21", "300/1"} << QStringList{"stalled", "recovered"} << false;
        // 300/0 lifts the first verdict and 400/5 is still fresh. At 500/25 the age is over the
        // limit and the count has risen from 400, so a second "stalled" is due.
        QTest::newRow("recovery, then stalled again")
            << QStringList{"100/20", "200/21", "300/0", "400/5", "500/25"} << QStringList{"stalled", "recovered", "stalled"} << true;
        // Only a fresh handshake ends a stall. The missing one at 300 does not, so 400/22
        // continues the same stall and sends no second signal.
        QTest::newRow("no recovery without a handshake")
            << QStringList{"100/20", "200/21", "300/-", "400/22"} << QStringList{"stalled"} << true;
    }

    void verdicts()
    {
        QFETCH(QStringList, looks);
        QFETCH(QStringList, heardSignals);
        QFETCH(bool, stalledAtEnd);
        // Declared before the health check, which calls the source that refers to it, so it is
        // destroyed after it.
        int calls = 0;
        TunnelHealth health(
            [&]() -> QCoro::Task<std::optional<TunnelFigures>> { co_return calls < looks.size() ? look(looks.at(calls++)) : std::nullopt; },
            5ms, 10s);
        // One list for both signals keeps their order, which two separate spies would not show.
        QStringList heard;
        connect(&health, &TunnelHealth::stalled, this, [&] { heard.append(QStringLiteral("stalled")); });
        connect(&health, &TunnelHealth::recovered, this, [&] { heard.append(QStringLiteral("recovered")); });
        health.start();
        // The source answers without suspending, so once the count is reached the last look has
        // been handed back. Later ticks get no figures.
        QTRY_COMPARE(calls, looks.size());
        QCOMPARE(heard, heardSignals);
        QCOMPARE(health.isStalled(), stalledAtEnd);
        health.stop();
        QVERIFY(!health.isStalled());
    }

    // After a wake from sleep the handshake is old by nature: no verdict within the grace,
    // the usual one after it.
    void quietAfterResume_data()
    {
        QTest::addColumn<int>("graceMs");
        QTest::addColumn<bool>("stalls");
        // Three looks 5 ms apart end long before the minute is over. With a grace of 0 the same
        // looks stall at the second one, 200/21.
        QTest::newRow("within the grace") << 60000 << false;
        QTest::newRow("after the grace") << 0 << true;
    }

    void quietAfterResume()
    {
        QFETCH(int, graceMs);
        QFETCH(bool, stalls);
        const QStringList looks{"100/20", "200/21", "300/22"};
        int calls = 0;
        TunnelHealth health(
            [&]() -> QCoro::Task<std::optional<TunnelFigures>> { co_return calls < looks.size() ? look(looks.at(calls++)) : std::nullopt; },
            5ms, 10s, std::chrono::milliseconds(graceMs));
        QSignalSpy stalled(&health, &TunnelHealth::stalled);
        // Called before start(), so the first row also shows that starting does not cancel the
        // grace.
        health.resumedFromSleep();
        health.start();
        QTRY_COMPARE(calls, looks.size());
        QCOMPARE(stalled.size(), stalls ? 1 : 0);
        health.stop();
    }

    // A look still waiting is not doubled; a look of an earlier run (stop(), start())
    // changes nothing when its answer comes; after stop() nothing asks any more.
    void slowSource()
    {
        Gate gate;
        // Counts looks begun, not looks answered, since the source adds to it before it waits.
        int calls = 0;
        // Looks 2, 3 and 5 on wait for the gate.
        const QStringList looks{"100/20", "200/21", "900/30", "300/20", "300/20"};
        TunnelHealth health(
            [&]() -> QCoro::Task<std::optional<TunnelFigures>> {
                const int call = ++calls;
                if (call != 1 && call != 4)
                    co_await qCoro(&gate, &Gate::opened);
                // From the fifth call on the last entry repeats, so extra ticks stay within the
                // list.
                co_return look(looks.at(std::min(call, 5) - 1));
            },
            5ms, 10s);
        QSignalSpy stalled(&health, &TunnelHealth::stalled);
        health.start();
        QTRY_COMPARE(calls, 2);
        QTest::qWait(100); // twenty ticks
        QCOMPARE(calls, 2);
        emit gate.opened();
        QTRY_COMPARE(stalled.size(), 1); // the look that waited is judged
        QTRY_COMPARE(calls, 3);

        health.stop(); // the third look is waiting; it would say "stalled" in the new run
        health.start();
        // The fourth look answers at once and sets the new run's count to 300; the fifth then
        // waits. Opening the gate now releases the third and the fifth together.
        QTRY_VERIFY(calls >= 5);
        emit gate.opened();
        QTest::qWait(100);
        QCOMPARE(stalled.size(), 1);
        QVERIFY(!health.isStalled());

        health.stop();
        const int before = calls;
        // Releases the look that was waiting when stop() was called. Its end must not lead to
        // another one.
        emit gate.opened();
        QTest::qWait(100);
        QCOMPARE(calls, before);
    }
};

// Run by tests/tunnel/tunnel_health.sh: the health check against korvessa-tunneld and a
// real WireGuard peer, whose UDP port is blocked and opened again.
class TestTunnelHealthWithRealPeer : public QObject {
    Q_OBJECT

    std::unique_ptr<engine::Engine> m_engine;
    VpnManager m_vpn{TunnelPlugin::instance()};
    QString m_ns;

    // Runs an nft script inside the peer's network namespace. nft applies a script as a whole or
    // not at all. A program that does not start, takes over 10 s or exits with an error gives
    // false.
    bool nft(const QByteArray &script)
    {
        QProcess process;
        process.start(
            QStringLiteral("ip"),
            {QStringLiteral("netns"), QStringLiteral("exec"), m_ns, QStringLiteral("nft"), QStringLiteral("-f"), QStringLiteral("-")});
        process.write(script);
        // nft reads the script from standard input up to its end, so without this it would wait
        // for more until the timeout.
        process.closeWriteChannel();
        return process.waitForFinished(10000) && process.exitCode() == 0;
    }

private slots:
    void initTestCase()
    {
        m_ns = realPeerNamespace();
        if (m_ns.isEmpty())
            QSKIP("needs the real WireGuard peer of tests/tunnel/tunnel_health.sh (root, TUN, wireguard-go, nft)");
        useBackendAt(QStringLiteral("http://127.0.0.1:1"));
        m_engine = std::make_unique<engine::Engine>(engine::EngineProject::fromDataFolder(QStringLiteral(KORVESSA_DATA_DIR)));
        // The plugin registers with the engine before its messenger is made the application's, so
        // the first call already finds a handler.
        TunnelPluginRegisterWithRegistrar(m_engine->registrarForPlugin(QStringLiteral("TunnelPlugin")));
        PlatformChannels::setMessenger(m_engine->messenger());
    }

    void cleanupTestCase()
    {
        // Qt Test calls this even when initTestCase() skipped, hence the check. The result is
        // ignored because after a full run the table is already gone and the deletion fails.
        if (!m_ns.isEmpty())
            nft("delete table inet kvpn_block\n");
    }

    void stalledAndRecovered()
    {
        const auto [privateKey, publicKey] = awaitTask(CommonUtils::generateKeyPairSigningEd25519());
        // The peer has to know the public key before the connect, as WireGuard does not answer a
        // handshake from an unknown key. The allowed address is the one configFor() gives the
        // interface; packets from another would be dropped.
        QCOMPARE(QProcess::execute(QStringLiteral("ip"),
                                   {QStringLiteral("netns"), QStringLiteral("exec"), m_ns, QStringLiteral("wg"), QStringLiteral("set"),
                                    realPeerInterface(), QStringLiteral("peer"), publicKey, QStringLiteral("allowed-ips"),
                                    QStringLiteral("10.66.0.2/32")}),
                 0);
        // Created before the connect so that no stage is missed.
        StageLog heard(m_vpn);
        QList<VpnStage> &stages = heard.stages;
        awaitTask(m_vpn.initializeVpn());
        awaitTask(m_vpn.connectVpn(
            configFor(privateKey, qEnvironmentVariable("KORVESSA_REAL_TUNNEL_PEER_KEY"), QStringLiteral("10.99.0.2:51820")),
            QStringLiteral("DE")));
        // Waiting for either outcome lets a failed connect show at once and not after the full 30
        // s; the next line tells which it was.
        QTRY_VERIFY_WITH_TIMEOUT(!stages.isEmpty() && (stages.last() == VpnStage::connected || stages.last() == VpnStage::noConnection),
                                 30000);
        QCOMPARE(stages.last(), VpnStage::connected);

        // Traffic through the tunnel all along: replies while the port is open, none while not.
        QProcess ping;
        ping.setStandardOutputFile(QProcess::nullDevice());
        const QStringList pinging =
            onTunnelSide({QStringLiteral("ping"), QStringLiteral("-i"), QStringLiteral("0.2"), QStringLiteral("10.66.0.1")});
        ping.start(pinging.first(), pinging.mid(1));
        QVERIFY(ping.waitForStarted());
        std::optional<TunnelFigures> figures;
        // The comma expression fetches new figures on each try and then tests them. Its
        // parentheses keep the macro from taking the comma as the end of its argument.
        QTRY_VERIFY_WITH_TIMEOUT((figures = awaitTask(m_vpn.tunnelFigures()), figures && figures->receivedBytes > 0), 10000);
        QVERIFY(figures->sentBytes > 0);
        QVERIFY(figures->secondsSinceHandshake && *figures->secondsSinceHandshake < 30);

        TunnelHealth health([this] { return m_vpn.tunnelFigures(); }, 1s, 6s);
        QSignalSpy stalled(&health, &TunnelHealth::stalled);
        QSignalSpy recovered(&health, &TunnelHealth::recovered);
        health.start();
        // Counts the handshakes the client starts while the peer cannot hear it (the first
        // byte of a WireGuard message is its type, 1 for a handshake initiation).
        QVERIFY(nft("table inet kvpn_block {\n"
                    "  chain input {\n"
                    "    type filter hook input priority 0; policy accept;\n"
                    "    udp dport 51820 @th,64,8 1 counter drop\n"
                    "    udp dport 51820 drop\n"
                    "  }\n"
                    "}\n"));
        // The ping goes on sending without replies, so the sent count keeps rising while the
        // handshake passes the 6 s limit.
        QTRY_VERIFY_WITH_TIMEOUT(health.isStalled(), 60000);
        QCOMPARE(stalled.size(), 1);
        QCOMPARE(recovered.size(), 0);
        // The client starts a new handshake when its session is two minutes old (and, with
        // no answer, again every 5 s): open the port once the first one has been dropped.
        QTRY_VERIFY_WITH_TIMEOUT(handshakesDropped() > 0, 180000);
        // This removes both rules and the counter with them, so the dropped handshakes have to be
        // read before.
        QVERIFY(nft("delete table inet kvpn_block\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!health.isStalled(), 60000);
        QCOMPARE(recovered.size(), 1);
        QCOMPARE(stalled.size(), 1);

        // Stopped first, so that ending the ping and the tunnel is not judged as well.
        health.stop();
        ping.kill();
        ping.waitForFinished();
        awaitTask(m_vpn.disconnect());
        QTRY_VERIFY_WITH_TIMEOUT(stages.last() == VpnStage::disconnected, 15000);
    }

private:
    // In the blocking rules, @th,64,8 is the byte after the 8-byte UDP header, the first of the
    // message. The counting rule stands before the general drop; in the other order it would never
    // see a packet.
    int handshakesDropped()
    {
        QProcess process;
        process.start(QStringLiteral("ip"),
                      {QStringLiteral("netns"), QStringLiteral("exec"), m_ns, QStringLiteral("nft"), QStringLiteral("list"),
                       QStringLiteral("table"), QStringLiteral("inet"), QStringLiteral("kvpn_block")});
        process.waitForFinished(10000);
        static const QRegularExpression packets(QStringLiteral("counter packets (\\d+)"));
        // Without a match the captured text is empty and toInt() gives 0, so a failed listing
        // reads as "none yet" and the waiting caller asks again.
        return packets.match(QString::fromUtf8(process.readAllStandardOutput())).captured(1).toInt();
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (!realPeerNamespace().isEmpty()) {
        TestTunnelHealthWithRealPeer real;
        return QTest::qExec(&real, argc, argv);
    }
    TestTunnelFiguresAndHealth checks;
    TestTunnelHealthWithRealPeer real; // says why it is skipped
    // The single | runs both classes whatever the first result is, where || would leave one out
    // after a failure. qExec() returns 0 only when nothing failed, so one failing class makes the
    // exit code nonzero.
    return QTest::qExec(&checks, argc, argv) | QTest::qExec(&real, argc, argv);
}
#include "tst_tunnel_health.moc"
