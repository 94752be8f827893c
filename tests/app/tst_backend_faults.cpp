#include "app/backend_config.h"
#include "devbackend/dev_backend.h"
#include "fault_server.h"
#include "real_peer.h"
#include "screen/home/home_screen.h"
#include "service/graphql_data_provider.h"
#include "session/setting_manager.h"
#include "test_support.h"
#include "ui/loading_hud.h"
#include "ui/navigator.h"
#include "ui_harness.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The longest time the UI thread went without running its event loop while it was
// being watched: the window cannot repaint or take a click for that long.
class StallMeter {
public:
    StallMeter()
    {
        m_clock.start();
        m_tick.setInterval(5);
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_tick.start();
    }
    qint64 longestMs() const { return m_longest; }

private:
    QElapsedTimer m_clock;
    QTimer m_tick;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

// The real window against services that misbehave: slow answers, server errors, bodies
// of 10 MB, bodies cut short (closed, or left hanging). The window must stay live, the
// loading overlay must leave within its limit and the user must get an outcome within
// the request's own limit.
class TestBackendFaults : public QObject {
    Q_OBJECT

    std::unique_ptr<devbackend::DevBackend> m_backend;
    FaultServer m_faulty;
    QTemporaryDir m_dir;
    QProcess m_tunneld;
    std::unique_ptr<host::HostWindow> m_host;
    const QString m_email = QStringLiteral("faults@example.test");

    // The overlay's own limit for a plain request, and the GraphQL request limit.
    static constexpr int overlayLimitMs = 10000;
    static constexpr int graphqlLimitMs = 5000;
    // Room for a loaded machine (or a sanitizer build) on top of a limit.
    static constexpr int slackMs = 1500;
    // Longer than this without the event loop running is a frozen window.
    static constexpr int frozenMs = 1000;

    QQuickWindow *window() const { return m_host->window(); }
    QQuickItem *item(const char *name) const { return ui::findItem(window(), QString::fromLatin1(name)); }
    QString text(const char *name) const
    {
        QQuickItem *i = item(name);
        return i ? i->property("text").toString() : QString();
    }
    Navigator &nav() { return Navigator::shared(); }

    QString backendUrl() const { return m_backend->baseUrl().toString(); }

    // The bodies below are plain literals: moc loses track of a class when a raw string
    // holds an unbalanced brace.
    static QByteArray tenMegabytes() { return QByteArray(10 * 1024 * 1024, 'x'); }
    // A 200 whose head promises more than the body that follows.
    static QByteArray cutShort(const QByteArray &body)
    {
        return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n" + body;
    }

    void typeText(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(window(), c.toLatin1());
    }

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    void initTestCase()
    {
        useClientIdentity();
        m_backend = std::make_unique<devbackend::DevBackend>();
        QVERIFY(m_backend->listen());
        const QString socket = m_dir.filePath(QStringLiteral("tunneld.sock"));
        qputenv("KORVESSA_TUNNEL_SOCKET", socket.toUtf8());
        QVERIFY(startSimulatedTunnelService(m_tunneld, socket));
        useServicesForClient(m_faulty.baseUrl(), backendUrl(), backendUrl());
        clearAppData();
        m_host = ui::startClient();
        QVERIFY(m_host);
        QTRY_COMPARE_WITH_TIMEOUT(ui::rootScreen(window()), QStringLiteral("entranceScreen"), 8000);
        item("emailField")->forceActiveFocus();
        typeText(m_email);
        QTest::qWait(400);
    }

    void cleanupTestCase()
    {
        m_host.reset();
        m_tunneld.terminate();
        m_tunneld.waitForFinished();
    }

    // "Sign In" with the OAuth service misbehaving. An empty message: the code screen.
    void signInAgainstAFaultyOAuthService_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("holdOpen");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("withinMs");

        const QString generic = QStringLiteral("Something went wrong. Please try again later");
        QTest::newRow("server error") << FaultServer::http(503, "application/json", "{}") << 0 << false << "status code of 503" << 2000;
        // Under a key the log masks, so that the 10 MB stay out of the test's output.
        QTest::newRow("10 MB answer") << FaultServer::http(200, "application/json", "{\"code\":\"" + tenMegabytes() + "\"}") << 0 << false
                                      << generic << 5000;
        QTest::newRow("10 MB error page") << FaultServer::http(502, "text/html", "<html>" + tenMegabytes() + "</html>") << 0 << false
                                          << "status code of 502" << 5000;
        QTest::newRow("body cut short, closed") << cutShort("{\"token\":\"t") << 0 << false << generic << 2000;
        // The receive limit (30 s) ends it; the overlay has left long before.
        QTest::newRow("body cut short, hanging") << cutShort("{\"token\":\"t") << 0 << true << "receive timeout" << 30000 + slackMs;
        QTest::newRow("slow but within the limits") << QByteArray() << 3000 << false << QString() << 6000 + slackMs;
    }

    void signInAgainstAFaultyOAuthService()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, delayMs);
        QFETCH(bool, holdOpen);
        QFETCH(QString, message);
        QFETCH(int, withinMs);
        m_faulty.resetReplies();
        m_faulty.setReply(reply);
        m_faulty.setDelay(delayMs);
        m_faulty.setHoldOpen(holdOpen);
        if (reply.isEmpty()) { // slow but good: a token, then the code is sent
            m_faulty.setReplyFor("/v1/oauth2/auth", FaultServer::http(200, "application/json", R"({"token":"slow"})"));
            m_faulty.setReplyFor("/v1/oauth2/otp", FaultServer::http(200, "application/json", R"({"success":true})"));
        }

        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        ui::tap(item("signInButton"));
        QTRY_VERIFY(LoadingHUD::isShowing());
        qint64 overlayLeftAt = -1;
        const auto outcome = [&] {
            if (overlayLeftAt < 0 && !LoadingHUD::isShowing())
                overlayLeftAt = clock.elapsed();
            return message.isEmpty() ? nav().currentRouteName() == QStringLiteral("/VerifyEmailScreen") : item("messageDialog") != nullptr;
        };
        QTRY_VERIFY_WITH_TIMEOUT(outcome(), withinMs + 1000);
        const qint64 outcomeAt = clock.elapsed();
        QTRY_VERIFY(!LoadingHUD::isShowing());
        if (overlayLeftAt < 0)
            overlayLeftAt = clock.elapsed();
        qInfo("outcome after %lld ms, overlay gone after %lld ms, longest stall %lld ms", outcomeAt, overlayLeftAt, stalls.longestMs());
        QVERIFY(outcomeAt <= withinMs);
        QVERIFY(overlayLeftAt <= overlayLimitMs + slackMs);
        QVERIFY2(stalls.longestMs() < frozenMs, qPrintable(QStringLiteral("frozen for %1 ms").arg(stalls.longestMs())));

        if (message.isEmpty()) {
            QTest::qWait(400); // the push has ended
            ui::tap(item("backToLogin"));
            QTRY_COMPARE(nav().currentRouteName(), QStringLiteral("/"));
            QTRY_VERIFY(!item("verifyEmailScreen"));
        } else {
            QVERIFY2(text("dialogMessage").contains(message), qPrintable(text("dialogMessage")));
            ui::tap(item("dialogClose"));
            QTRY_VERIFY(!item("messageDialog"));
        }
        QTest::qWait(400);
    }

    // With the OAuth service back, the sign-in ends on the home screen.
    void signsInOnceTheServiceIsBack()
    {
        useServicesForClient(backendUrl(), backendUrl(), backendUrl());
        ui::tap(item("signInButton"));
        QTRY_COMPARE_WITH_TIMEOUT(nav().currentRouteName(), QStringLiteral("/VerifyEmailScreen"), 5000);
        QTRY_VERIFY(!LoadingHUD::isShowing());
        QTRY_VERIFY(item("codeInput") && item("codeInput")->hasActiveFocus());
        typeText(m_backend->lastCodeFor(m_email).value_or(QString()));
        QTRY_COMPARE_WITH_TIMEOUT(nav().currentRouteName(), QStringLiteral("/HomeScreen"), 8000);
        QTRY_COMPARE_WITH_TIMEOUT(text("locationName"), QStringLiteral("Germany"), 5000);
        QTest::qWait(400);
    }

    // "Connect" with the VPN service misbehaving: each of the two attempts ends within
    // the GraphQL request limit, then the user is told and nothing is connected.
    void connectAgainstAFaultyVpnService_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("holdOpen");

        QTest::newRow("server error") << FaultServer::http(503, "application/json", R"({"errors":[{"message":"down"}]})") << 0 << false;
        QTest::newRow("10 MB answer") << FaultServer::http(200, "application/json", "{\"data\":{\"padding\":\"" + tenMegabytes() + "\"}}")
                                      << 0 << false;
        QTest::newRow("body cut short, closed") << cutShort("{\"data\":{\"request_wireguard_config\":{") << 0 << false;
        QTest::newRow("body cut short, hanging") << cutShort("{\"data\":{\"request_wireguard_config\":{") << 0 << true;
        QTest::newRow("answer after the limit") << FaultServer::http(200, "application/json", R"({"data":{}})") << 7000 << false;
    }

    void connectAgainstAFaultyVpnService()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, delayMs);
        QFETCH(bool, holdOpen);
        m_faulty.resetReplies();
        m_faulty.setReply(reply);
        m_faulty.setDelay(delayMs);
        m_faulty.setHoldOpen(holdOpen);
        useServicesForClient(backendUrl(), backendUrl(), m_faulty.baseUrl());
        awaitTask(GraphqlDataProvider::shared().updateToken(GraphqlDataProvider::shared().currentToken().value_or(QString())));
        const qsizetype requestsBefore = m_faulty.requests().size();

        StallMeter stalls;
        QElapsedTimer clock;
        clock.start();
        ui::tap(item("actionButton"));
        // The press waits 200 ms before each attempt.
        const int withinMs = 2 * (HomeScreen::connectDelayMs + graphqlLimitMs) + slackMs;
        QTRY_VERIFY_WITH_TIMEOUT(item("messageDialog"), withinMs + 1000);
        const qint64 toldAt = clock.elapsed();
        qInfo("told after %lld ms, longest stall %lld ms", toldAt, stalls.longestMs());
        QVERIFY(toldAt <= withinMs);
        QVERIFY2(stalls.longestMs() < frozenMs, qPrintable(QStringLiteral("frozen for %1 ms").arg(stalls.longestMs())));
        QVERIFY(!LoadingHUD::isShowing());
        QCOMPARE(m_faulty.requests().size() - requestsBefore, 2); // the attempt and its one retry
        QVERIFY(text("dialogMessage").contains(QStringLiteral("Servers on this country are busy. Please connect to another country")));
        ui::tap(item("dialogClose"));
        QTRY_VERIFY(!item("messageDialog"));
        QCOMPARE(text("actionTitle"), QStringLiteral("Connect"));
        QCOMPARE(ui::findItem(item("timeElapsedRow"), QStringLiteral("value"))->property("text").toString(),
                 QStringLiteral("Not Connected"));
        QTest::qWait(300);
    }

    void connectsOnceTheServiceIsBack()
    {
        useServicesForClient(backendUrl(), backendUrl(), backendUrl());
        awaitTask(GraphqlDataProvider::shared().updateToken(GraphqlDataProvider::shared().currentToken().value_or(QString())));
        ui::tap(item("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text("actionTitle"), QStringLiteral("Disconnect"), 20000);
        ui::tap(item("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text("actionTitle"), QStringLiteral("Connect"), 10000);
    }
};

QTEST_MAIN(TestBackendFaults)
#include "tst_backend_faults.moc"
