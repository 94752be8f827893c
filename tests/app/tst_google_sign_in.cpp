/*
 * Drives the client's Google sign-in with the test playing the browser. start() sets a sign-in
 * going without waiting and records its outcome; the address it would open is captured, consent()
 * fetches the redirect from the development backend, and send() delivers it over a raw socket to
 * the listener, which lives on the same thread and so needs the event loop to run. The later
 * classes take the sign-in controller through the same flow, and the facility through one with an
 * outside OAuth server. main picks between that outside test and the other two classes.
 */
#include "app/backend_config.h"
#include "devbackend/dev_backend.h"
#include "fault_server.h"
#include "screen/entrance/entrance_controller.h"
#include "service/google/desktop_oauth_sign_in.h"
#include "service/restful_data_provider.h"
#include "session/setting_manager.h"
#include "storage/preferences_store.h"
#include "test_support.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

namespace {
// Fixed rather than picked by the system, because the redirect address, the Host headers and the
// raw sockets all have to name it.
constexpr quint16 kPort = 18731; // not the program's 8000, so that a running client is left alone

// A sign-in started now and looked at later.
struct PendingSignIn {
    // Set last, so once it is true the other two fields are final. True with neither credentials
    // nor error means the attempt ended without a sign-in, for instance when its limit passed or a
    // newer attempt began.
    bool done = false;
    std::optional<GoogleCredentials> credentials;
    QString error;
};

// Runs signIn() up to its first wait and returns; the rest goes on while the event loop runs. The
// facility is held by reference and has to outlive the attempt, while the shared result survives a
// test that returns early.
std::shared_ptr<PendingSignIn> start(DesktopOAuthSignIn &facility)
{
    auto pending = std::make_shared<PendingSignIn>();
    // Both values come in as parameters, not captures: parameters are kept with the coroutine, but
    // the lambda itself is gone at the end of this statement.
    [](DesktopOAuthSignIn &f, std::shared_ptr<PendingSignIn> p) -> QCoro::Task<> {
        try {
            QCoro::Task<std::optional<GoogleCredentials>> signingIn = f.signIn();
            p->credentials = co_await signingIn;
        } catch (const std::exception &e) {
            // Kept as text, since nobody awaits this task and the exception would not reach the
            // test.
            p->error = QString::fromUtf8(e.what());
        }
        p->done = true;
    }(facility, pending);
    return pending;
}

// What came back on one connection: the status, the header block and the body.
struct RawAnswer {
    int status = 0;
    QByteArray head;
    QByteArray body;
    // Finds the first line with this name, whatever its case, and trims off the blank and the
    // carriage return left by the split at the line feed. Gives an empty value when the header is
    // absent.
    QByteArray header(const QByteArray &name) const
    {
        for (const QByteArray &line : head.split('\n'))
            if (line.toLower().startsWith(name.toLower() + ':'))
                return line.mid(name.size() + 1).trimmed();
        return {};
    }
};

// Sends the bytes as they are and reads until the other side closes or five seconds pass. No
// connection gives the default answer with status 0, which limitEndsTheAttemptAndClosesTheListener
// takes as the sign of a closed port.
RawAnswer send(const QByteArray &raw, quint16 port = kPort, const QHostAddress &to = QHostAddress::LocalHost)
{
    QTcpSocket socket;
    socket.connectToHost(to, port);
    // Blocking works here although the listener shares the thread, as the system completes the
    // connection to a listening socket by itself.
    if (!socket.waitForConnected(2000))
        return {};
    socket.write(raw);
    QByteArray all;
    QDeadlineTimer deadline(5000);
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        QTest::qWait(5); // the listener lives on this thread
        all += socket.readAll();
    }
    all += socket.readAll();
    RawAnswer answer;
    const qsizetype split = all.indexOf("\r\n\r\n");
    answer.head = all.left(split);
    answer.body = split < 0 ? QByteArray() : all.mid(split + 4);
    // In "HTTP/1.1 200 OK" the status follows the 9 characters of version and blank. An empty
    // answer gives 0.
    answer.status = all.mid(9, 3).toInt();
    return answer;
}

// The target is not encoded here, so callers pass it as it should appear on the wire. Another host
// lets a test claim a different site or the IPv6 address.
QByteArray get(const QByteArray &target, const QByteArray &host = "localhost:" + QByteArray::number(kPort))
{
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: test\r\n\r\n";
}
} // namespace

// The browser half of the Google sign-in: the loopback listener, the attempt's limit and
// the code exchange, against korvessa-devbackend's stand-in for Google.
class TestGoogleSignIn : public QObject {
    Q_OBJECT

    std::unique_ptr<devbackend::DevBackend> m_backend;
    std::unique_ptr<DesktopOAuthSignIn> m_facility;
    // The addresses the facility asked to have opened, in order: the size counts the attempts of
    // the running test and the last entry belongs to the newest.
    QList<QUrl> m_opened;
    QNetworkAccessManager m_browser;

    // The endpoints come from the running backend, so initTestCase() has to have started it before
    // this is called.
    GoogleSignInParams params(int limitMs = 5000) const
    {
        GoogleSignInParams p;
        p.redirectPort = kPort;
        p.waitLimitMs = limitMs;
        p.clientId = QStringLiteral(KORVESSA_DEFAULT_GOOGLE_CLIENT_ID);
        p.clientSecret = QStringLiteral(KORVESSA_DEFAULT_GOOGLE_CLIENT_SECRET);
        p.authorizationEndpoint = QUrl(m_backend->baseUrl().toString() + QStringLiteral("/o/oauth2/v2/auth"));
        p.tokenEndpoint = QUrl(m_backend->baseUrl().toString() + QStringLiteral("/token"));
        return p;
    }

    // last() needs an entry, so tests wait for m_opened to fill before they call this or
    // consent().
    QString openedState() const { return QUrlQuery(m_opened.last()).queryItemValue(QStringLiteral("state")); }

    // Follows the consent page's redirect as a browser would and returns where it points.
    QByteArray consent()
    {
        std::unique_ptr<QNetworkReply> reply(m_browser.get(QNetworkRequest(m_opened.last())));
        QDeadlineTimer deadline(5000);
        while (!reply->isFinished() && !deadline.hasExpired())
            QTest::qWait(5);
        const QUrl location(QString::fromUtf8(reply->rawHeader("Location")));
        // The redirect address has no path: a browser asks for "/".
        return "/?" + location.query(QUrl::FullyEncoded).toLatin1();
    }

private slots:
    void initTestCase()
    {
        useClientIdentity();
        clearAppData();
        m_backend = std::make_unique<devbackend::DevBackend>();
        QVERIFY(m_backend->listen());
        // Following the redirect automatically would deliver it to the listener at once; this way
        // consent() can read it and the test chooses when and in what form it is sent.
        m_browser.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }

    void init()
    {
        m_opened.clear();
        m_facility = std::make_unique<DesktopOAuthSignIn>();
        m_facility->setParams(params());
        m_facility->setBrowserOpener([this](const QUrl &url) { m_opened << url; });
    }

    void cleanup()
    {
        // Ends an attempt that still waits and drops the kept token before the facility goes. Qt
        // Test calls this after a failed test too, which matters because the next test listens on
        // the same port.
        awaitTask(m_facility->signOut());
        m_facility.reset();
    }

    // First of all: the data-protection key is settled once per process, and here it
    // must not be yet. Credentials that cannot be protected (a damaged key file stands
    // for a keyring that refuses) are not kept, and the sign-in goes on without.
    void credentialsThatCannotBeProtectedAreNotKept()
    {
        // Qt Test runs the slots in the order they are declared, so a test placed above this one
        // could settle the key first.
        const QString keyFile = appDataFolder() + QStringLiteral("/data-protection.key");
        QDir().mkpath(appDataFolder());
        QFile damaged(keyFile);
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write("short");
        damaged.close();
        // A failing check returns from the function at once; the guard still takes the damaged key
        // away from the later tests.
        const auto removeKeyFile = qScopeGuard([&] { QFile::remove(keyFile); });

        LogCapture log;
        const auto pending = start(*m_facility);
        QTRY_COMPARE(m_opened.size(), 1);
        QCOMPARE(send(get(consent())).status, 200);
        QTRY_VERIFY(pending->done);
        QCOMPARE(pending->error, QString());
        QVERIFY(pending->credentials);
        QVERIFY(!PreferencesStore::shared().getString(QStringLiteral("token")));
        QCOMPARE(log.matching(QStringLiteral("The credentials are not kept: the data protection key is damaged")).size(), 1);
        // The log has to say that the credentials were not kept, but no line may show the token
        // itself.
        for (const QString &line : log.all())
            QVERIFY2(!line.contains(pending->credentials->accessToken), qPrintable(line));
    }

    void redirectWithCodeAndStateEndsTheAttempt()
    {
        const auto pending = start(*m_facility);
        QTRY_COMPARE(m_opened.size(), 1);
        QVERIFY(m_facility->isListening());
        const QUrlQuery query(m_opened.first());
        QCOMPARE(m_opened.first().path(), QStringLiteral("/o/oauth2/v2/auth"));
        QCOMPARE(query.queryItemValue(QStringLiteral("client_id")), QStringLiteral(KORVESSA_DEFAULT_GOOGLE_CLIENT_ID));
        QCOMPARE(query.queryItemValue(QStringLiteral("response_type")), QStringLiteral("code"));
        // Read fully decoded, since the colon and slashes may be percent-encoded in the query.
        QCOMPARE(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded),
                 QStringLiteral("http://localhost:%1").arg(kPort));
        QCOMPARE(query.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded), QStringLiteral("profile email"));
        QCOMPARE(query.queryItemValue(QStringLiteral("access_type")), QStringLiteral("offline"));
        QCOMPARE(query.queryItemValue(QStringLiteral("prompt")), QStringLiteral("consent"));
        QCOMPARE(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        QVERIFY(openedState().size() >= 32);

        const QByteArray redirect = consent();
        QVERIFY(redirect.startsWith("/?code="));
        // A page on another site reaching the port through DNS rebinding gets nothing.
        QCOMPARE(send(get(redirect, "attacker.example:" + QByteArray::number(kPort))).status, 400);
        // The refused request carried the right code and state, so it was its Host that turned it
        // away, and the attempt is still open for the real one below.
        QVERIFY(!pending->done);

        const RawAnswer page = send(get(redirect));
        QCOMPARE(page.status, 200);
        QVERIFY(page.header("Content-Type").startsWith("text/html"));
        QCOMPARE(page.header("Cache-Control"), QByteArray("no-store"));
        QCOMPARE(page.header("Referrer-Policy"), QByteArray("no-referrer"));
        QVERIFY(page.body.contains("Korvessa VPN"));
        QVERIFY(!page.body.contains("src=") && !page.body.contains("href="));
        QTRY_VERIFY(pending->done);
        QVERIFY(pending->credentials);
        QVERIFY(pending->credentials->accessToken.startsWith(QStringLiteral("ya29.")));
        QCOMPARE(pending->credentials->scopes.size(), 2);
        // Just under an hour ahead, with a few seconds allowed for the time since the token was
        // issued.
        QVERIFY(qAbs(QDateTime::currentDateTimeUtc().secsTo(*pending->credentials->expiry) - 3599) < 5);
        QVERIFY(m_facility->isListening()); // stays open for the next attempt

        // Kept, protected: the file never holds the token.
        const auto kept = PreferencesStore::shared().getString(QStringLiteral("token"));
        QVERIFY(kept && !kept->contains(pending->credentials->accessToken));
        // Opens the file anew on each call and gives nothing while it is missing, so the retry
        // below can wait for a write that comes after the value is already readable.
        const auto fileText = [] {
            QFile file(PreferencesStore::shared().filePath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QTRY_VERIFY(fileText().contains("korvessa.token"));
        QVERIFY(!fileText().contains(pending->credentials->accessToken.toLatin1()));

        // The same redirect again (a reload) finds no attempt and ends nothing.
        QCOMPARE(send(get(redirect)).status, 200);
        awaitTask(m_facility->signOut());
        QVERIFY(!PreferencesStore::shared().getString(QStringLiteral("token")));
    }

    void requestsThatAreNotTheRedirect_data()
    {
        QTest::addColumn<QByteArray>("request"); // "STATE" stands for the attempt's state
        QTest::addColumn<int>("status");
        // The word marker in a request lets the test search the answer for an echo of it.
        const QByteArray host = "Host: localhost:" + QByteArray::number(kPort) + "\r\n";
        QTest::newRow("other path") << get("/favicon.ico?marker") << 404;
        QTest::newRow("no code") << get("/?state=STATE&marker") << 200;
        QTest::newRow("wrong state") << get("/?code=abc&state=marker") << 200;
        QTest::newRow("no state") << get("/?code=abc") << 200;
        QTest::newRow("two codes") << get("/?code=marker1&code=marker2&state=STATE") << 200;
        QTest::newRow("two states") << get("/?code=marker&state=STATE&state=STATE") << 200;
        QTest::newRow("consent denied") << get("/?error=access_denied&state=STATE") << 200;
        QTest::newRow("head") << QByteArray("HEAD /?state=STATE HTTP/1.1\r\n" + host + "\r\n") << 200;
        QTest::newRow("post to the root") << QByteArray("POST /?code=marker&state=STATE HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n")
                                          << 405;
        QTest::newRow("no host") << QByteArray("GET /?code=marker&state=STATE HTTP/1.1\r\n\r\n") << 400;
        QTest::newRow("two hosts") << QByteArray("GET / HTTP/1.1\r\n" + host + "Host: marker.example\r\n\r\n") << 400;
        QTest::newRow("malformed request line") << QByteArray("<marker>\r\n" + host + "\r\n") << 400;
        QTest::newRow("HTTP/0.9 form") << QByteArray("GET /marker\r\n\r\n") << 400;
        QTest::newRow("huge request line") << get("/?q=" + QByteArray(100 * 1024, 'm')) << 431;
        // The length is given because the data holds zero bytes, at which the constructor would
        // otherwise stop.
        QTest::newRow("binary") << QByteArray("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03marker\r\n\r\n", 22) << 400;
    }

    void requestsThatAreNotTheRedirect()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        const auto pending = start(*m_facility);
        QTRY_COMPARE(m_opened.size(), 1);
        // The opener only records the address and nothing visits the consent page here, so a rise
        // in this count would mean a code exchange.
        const int before = m_backend->requests().size();
        // The state exists only once the attempt has begun, so it is filled in here and not in the
        // table.
        const RawAnswer answer = send(request.replace("STATE", openedState().toLatin1()));
        QCOMPARE(answer.status, status);
        QVERIFY2(!(answer.head + answer.body).contains("marker"), "the answer echoes the request");
        // An answer to HEAD has to state the length of the page it leaves out.
        if (request.startsWith("HEAD"))
            QVERIFY(answer.body.isEmpty() && answer.header("Content-Length").toInt() > 0);
        QTest::qWait(50);
        // The status alone proves little, as a wrong redirect to the root also gets 200; what
        // counts is that the attempt still waits and no code was exchanged.
        QVERIFY(!pending->done);
        QCOMPARE(m_backend->requests().size(), before); // no code exchange
        QVERIFY(m_facility->isListening());
    }

    void slowAndManyClientsDoNotHoldTheRedirectUp()
    {
        const auto pending = start(*m_facility);
        QTRY_COMPARE(m_opened.size(), 1);
        // One client that never finishes, and a crowd at once.
        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, kPort);
        QVERIFY(slow.waitForConnected(2000));
        slow.write("GET /?code=");
        std::vector<std::unique_ptr<QTcpSocket>> crowd;
        for (int i = 0; i < 100; ++i) {
            crowd.push_back(std::make_unique<QTcpSocket>());
            crowd.back()->connectToHost(QHostAddress::LocalHost, kPort);
            // Written before the connection is up; the socket keeps the bytes and sends them once
            // connected.
            crowd.back()->write(get("/nothing"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            std::all_of(crowd.begin(), crowd.end(), [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; }), 5000);
        const RawAnswer page = send(get(consent()));
        QCOMPARE(page.status, 200);
        QTRY_VERIFY(pending->done && pending->credentials);
        QCOMPARE(slow.state(), QAbstractSocket::ConnectedState); // still waiting, alone
    }

    void listensOnBothLoopbackAddresses()
    {
        const auto pending = start(*m_facility);
        QTRY_COMPARE(m_opened.size(), 1);
        // Port 0 asks for any free port: this only finds out whether the machine has an IPv6
        // loopback at all.
        if (!QTcpServer().listen(QHostAddress::LocalHostIPv6, 0))
            QSKIP("no IPv6 loopback here");
        // 404 and not 400 shows that the request got past the Host check, here with the name
        // localhost and below with the bracketed address.
        QCOMPARE(send(get("/x"), kPort, QHostAddress::LocalHostIPv6).status, 404);
        QCOMPARE(send(get("/x", "[::1]:" + QByteArray::number(kPort)), kPort, QHostAddress::LocalHostIPv6).status, 404);
    }

    void limitEndsTheAttemptAndClosesTheListener()
    {
        m_facility->setParams(params(300));
        const auto first = start(*m_facility);
        QTRY_VERIFY(first->done);
        QVERIFY(!first->credentials);
        QVERIFY(!m_facility->isListening());
        QCOMPARE(send(get("/")).status, 0); // nobody there

        const auto second = start(*m_facility); // opens it again
        QTRY_COMPARE(m_opened.size(), 2);
        QVERIFY(m_facility->isListening());
        QTRY_VERIFY(second->done);
    }

    void secondAttemptGetsItsOwnFullLimit()
    {
        // The second attempt starts about 1000 ms after the first ended and is looked at near 2000
        // ms. A limit of 1500 ms left over from the first would have struck by then, while the
        // second's own runs to about 2500 ms.
        m_facility->setParams(params(1500));
        const auto first = start(*m_facility);
        QTRY_COMPARE(m_opened.size(), 1);
        send(get(consent()));
        QTRY_VERIFY(first->done && first->credentials);
        QElapsedTimer sinceFirst;
        sinceFirst.start();
        QTest::qWait(1000);
        awaitTask(m_facility->signOut()); // as every sign-in does first
        const auto second = start(*m_facility);
        QTRY_COMPARE(m_opened.size(), 2);
        QTest::qWait(1000); // past the first attempt's limit
        QVERIFY(!second->done);
        QTRY_VERIFY_WITH_TIMEOUT(second->done, 3000);
        QVERIFY(!second->credentials);
    }

    void newAttemptEndsTheOneWaiting()
    {
        const auto first = start(*m_facility);
        QTRY_COMPARE(m_opened.size(), 1);
        // Taken before the second start, since consent() follows the newest address.
        const QByteArray oldRedirect = consent();
        const auto second = start(*m_facility);
        QTRY_VERIFY(first->done);
        QVERIFY(!first->credentials);
        QVERIFY(m_facility->isListening());
        send(get(oldRedirect)); // the old state no longer counts
        QTest::qWait(50);
        QVERIFY(!second->done);
        send(get(consent()));
        QTRY_VERIFY(second->done && second->credentials);
    }

    void takenPortIsTheError()
    {
        QTcpServer squatter;
        QVERIFY(squatter.listen(QHostAddress::LocalHost, kPort));
        const auto pending = start(*m_facility);
        QTRY_VERIFY(pending->done);
        QVERIFY(pending->error.startsWith(QStringLiteral("ListenError: ")));
        QVERIFY(pending->error.contains(QString::number(kPort)));
        // Listening comes before the browser, so the user is not sent to a consent page whose
        // redirect would find nobody.
        QVERIFY(m_opened.isEmpty());
    }

    // The status is what the browser gets, not what the token endpoint said: an answer that cannot
    // be used gives 500, while a refusal with status 400 still gives a page with 200.
    void tokenAnswers_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("status");
        QTest::newRow("not JSON") << FaultServer::http(200, "application/json", "<html>") << 500;
        QTest::newRow("no scope") << FaultServer::http(200, "application/json", R"({"access_token":"a"})") << 500;
        QTest::newRow("a list") << FaultServer::http(200, "application/json", "[]") << 500;
        QTest::newRow("refused") << FaultServer::http(400, "application/json", R"({"error":"invalid_grant"})") << 200;
    }

    // The attempt waits on after any of these; the log names method and path, never the code.
    void tokenAnswers()
    {
        QFETCH(QByteArray, reply);
        QFETCH(int, status);
        FaultServer google;
        google.setReply(reply);
        GoogleSignInParams p = params();
        // Only the token endpoint is replaced. The consent page is not visited, as the test makes
        // up the redirect itself from the state in the opened address.
        p.tokenEndpoint = QUrl(google.baseUrl() + QStringLiteral("/token"));
        m_facility->setParams(p);
        const auto pending = start(*m_facility);
        QTRY_COMPARE(m_opened.size(), 1);
        LogCapture log;
        QCOMPARE(send(get("/?code=secret-code-42&state=" + openedState().toLatin1())).status, status);
        QVERIFY(google.lastBody().contains("code=secret-code-42"));
        QVERIFY(google.lastBody().contains("client_secret="));
        QVERIFY(!google.lastRequest().startsWith("POST /token?")); // nothing in the address
        QVERIFY(!log.all().join(QLatin1Char('\n')).contains(QStringLiteral("secret-code-42")));
        if (status == 500)
            QVERIFY(!log.matching(QStringLiteral("Handling GET / failed")).isEmpty());
        QTest::qWait(50);
        QVERIFY(!pending->done);
    }
};

// The whole Google sign-in of the sign-in controller, the browser played by the test.
class TestGoogleSignInController : public QObject {
    Q_OBJECT

    std::unique_ptr<devbackend::DevBackend> m_backend;
    QNetworkAccessManager m_browser;

    // Returns at once and does the rest in signals, because it is called from within the sign-in,
    // which has to go on in order to receive the redirect.
    void followAsBrowser(const QUrl &url)
    {
        auto *consent = m_browser.get(QNetworkRequest(url));
        connect(consent, &QNetworkReply::finished, this, [this, consent] {
            consent->deleteLater();
            QUrl redirect(QString::fromUtf8(consent->rawHeader("Location")));
            auto *back = m_browser.get(QNetworkRequest(redirect));
            connect(back, &QNetworkReply::finished, back, &QObject::deleteLater);
        });
    }

private slots:
    void initTestCase()
    {
        m_backend = std::make_unique<devbackend::DevBackend>();
        QVERIFY(m_backend->listen());
        useBackendAt(m_backend->baseUrl().toString());
        m_browser.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        awaitTask(RestfulDataProvider::shared().initProvider());
    }

    void signsInWithoutTouchingTheStoredAddress()
    {
        // Stands for an address left by an earlier sign-in; the Google one must neither replace
        // nor clear it.
        awaitTask(PreferencesStore::shared().setString(QStringLiteral("keyAuthorizedEmail"), QStringLiteral("old@example.test")));
        EntranceController controller;
        controller.googleSignIn = &DesktopOAuthSignIn::shared();
        GoogleSignInParams p = GoogleSignInParams::fromConfig(AppConfig::shared());
        // Only the port is changed; the rest comes from the configuration that initTestCase()
        // pointed at the backend.
        p.redirectPort = kPort;
        DesktopOAuthSignIn::shared().setParams(p);
        DesktopOAuthSignIn::shared().setBrowserOpener([this](const QUrl &url) { followAsBrowser(url); });
        QCOMPARE(awaitTask(controller.signInWithGoogle()), std::nullopt);
        QVERIFY(SettingManager::shared().authorizedData);
        QCOMPARE(PreferencesStore::shared().getString(QStringLiteral("keyAuthorizedEmail")), QStringLiteral("old@example.test"));
    }

    void accountServiceFailureIsShownInItsTextForm()
    {
        FaultServer account;
        account.setReply(FaultServer::http(500, "application/json", "{}"));
        // Starts empty, so variables set around the test run have no say in this configuration.
        QProcessEnvironment env;
        const QString base = m_backend->baseUrl().toString();
        env.insert(QStringLiteral("KORVESSA_OAUTH_BASE_URL"), base);
        env.insert(QStringLiteral("KORVESSA_VPN_BASE_URL"), base);
        // Only the account service fails. Google's side still answers from the backend, so the
        // error comes after the access token was obtained.
        env.insert(QStringLiteral("KORVESSA_ACCOUNT_BASE_URL"), account.baseUrl());
        env.insert(QStringLiteral("KORVESSA_GOOGLE_AUTH_URL"), base + QStringLiteral("/o/oauth2/v2/auth"));
        env.insert(QStringLiteral("KORVESSA_GOOGLE_TOKEN_URL"), base + QStringLiteral("/token"));
        AppConfig::setShared(AppConfig::load(QStringLiteral(KORVESSA_DATA_DIR "/config.json"), env));
        awaitTask(RestfulDataProvider::shared().initProvider());

        EntranceController controller;
        // Port, endpoints and browser opener are still those that
        // signsInWithoutTouchingTheStoredAddress gave the shared facility; nothing here sets them,
        // so the order of the two tests matters.
        controller.googleSignIn = &DesktopOAuthSignIn::shared();
        LogCapture log;
        const auto message = awaitTask(controller.signInWithGoogle());
        QVERIFY(message && message->startsWith(QStringLiteral("RestError [bad response]: ")));
        QVERIFY(message->contains(QStringLiteral("500")));
        // Logged once, in the same text form the user sees. The next check looks for the ya29.
        // that the backend's access tokens begin with.
        QCOMPARE(log.matching(QStringLiteral("can not sign in with google - error = RestError [bad response]: ")).size(), 1);
        QVERIFY(!log.all().join(QLatin1Char('\n')).contains(QStringLiteral("ya29.")));
    }
};

// The browser flow against an OAuth server that is not ours (tests/google/third_party_oauth.sh
// starts it and names it in KORVESSA_THIRD_PARTY_OAUTH_URL).
class TestThirdPartyServer : public QObject {
    Q_OBJECT

private slots:
    void codeFlowWithPkce()
    {
        const QString base = qEnvironmentVariable("KORVESSA_THIRD_PARTY_OAUTH_URL");
        DesktopOAuthSignIn facility;
        GoogleSignInParams p;
        p.redirectPort = kPort + 1; // may run beside the other tests of this file
        p.clientId = QStringLiteral("korvessa-test-client");
        p.clientSecret = QStringLiteral("korvessa-test-secret");
        p.authorizationEndpoint = QUrl(base + QStringLiteral("/authorize"));
        p.tokenEndpoint = QUrl(base + QStringLiteral("/token"));
        facility.setParams(p);
        QNetworkAccessManager browser;
        // Unlike the browsers above, this one follows redirects by itself, so it ends on the page
        // that the facility's listener serves.
        browser.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
        QList<QNetworkReply *> pages;
        facility.setBrowserOpener([&](const QUrl &url) { pages << browser.get(QNetworkRequest(url)); });

        const auto pending = start(facility);
        QTRY_VERIFY_WITH_TIMEOUT(pending->done, 10000);
        QVERIFY2(pending->error.isEmpty(), qPrintable(pending->error));
        QVERIFY(pending->credentials);
        QCOMPARE(pending->credentials->accessToken.count(QLatin1Char('.')), 2); // a JWT
        QVERIFY(pending->credentials->idToken && pending->credentials->refreshToken);
        // An empty optional compares less than any date, so a missing expiry fails here too.
        QVERIFY(pending->credentials->expiry > QDateTime::currentDateTimeUtc());
        // The attempt can be over before the browser has finished reading the page, hence the
        // wait.
        QTRY_VERIFY(!pages.isEmpty() && pages.first()->isFinished());
        QVERIFY(pages.first()->readAll().contains("Korvessa VPN")); // the browser landed on our page
        awaitTask(facility.signOut());
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    useClientIdentity();
    // The variable switches the program to the outside server's test alone; without it that test
    // is not run.
    if (qEnvironmentVariableIsSet("KORVESSA_THIRD_PARTY_OAUTH_URL")) {
        TestThirdPartyServer thirdParty;
        return QTest::qExec(&thirdParty, argc, argv);
    }
    TestGoogleSignIn facility;
    TestGoogleSignInController controller;
    // With | both classes run even if one fails, and a failure in either gives a non-zero exit
    // code.
    return QTest::qExec(&facility, argc, argv) | QTest::qExec(&controller, argc, argv);
}
#include "tst_google_sign_in.moc"
