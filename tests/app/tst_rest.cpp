/*
 * Drives the REST client over real loopback sockets and checks both the wire traffic and the error
 * it reports. One test walks the whole e-mail sign-in against the development backend, where each
 * step feeds a value from its answer into a later one. The others put a FaultServer, a closed port
 * or a TLS server in the backend's place and compare the resulting RestError or DecodingError. A
 * test first points the backend address at its server, then initialises its own client, so clients
 * are not shared between tests.
 */
#include "app/backend_config.h"
#include "devbackend/dev_backend.h"
#include "fault_server.h"
#include "service/restful_data_provider_impl.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

class TestRest : public QObject {
    Q_OBJECT

    // Short limits so that time-outs show within the test's time.
    static RestTimeouts quick() { return {1000ms, 1000ms, 400ms}; }

    // Runs the task to its end and returns the RestError by value, so that the caller can look at
    // kind, message and reply afterwards. Other exception types, DecodingError included, pass
    // through and fail the test.
    template<typename T> static RestError expectRestError(QCoro::Task<T> task)
    {
        try {
            awaitTask(std::move(task));
        } catch (const RestError &e) {
            return e;
        }
        // Reached only when the task finished normally, so a call that wrongly succeeds cannot
        // pass for an expected failure.
        throw std::runtime_error("no RestError");
    }

private slots:
    // The order of the calls matters twice: each step needs what an earlier one returned, and the
    // checks on the recorded requests go by position. Index 0 is the token, 1 the code request, 2
    // the verification, 3 the new session, 4 the callback, 5 the renewal and 6 the logout.
    void emailSignInAgainstTheDevelopmentBackend()
    {
        devbackend::DevBackend backend;
        QVERIFY(backend.listen());
        useBackendAt(backend.baseUrl().toString());
        RestfulDataProvider client;
        awaitTask(client.initProvider());
        RestfulDataProviderImplement api(client);
        // Starts after initProvider(), so the count of GET lines below covers the API calls alone.
        LogCapture log;

        const auto token = awaitTask(api.requestAuthToken());
        QVERIFY(token.token);
        const auto sent = awaitTask(api.requestAuthOtp({QStringLiteral("user@example.test"), token.token}));
        QCOMPARE(sent.success, std::optional<bool>(true));
        // The code is read straight from the backend, which stands in for opening the e-mail.
        const auto code = backend.lastCodeFor(QStringLiteral("user@example.test"));
        QVERIFY(code);
        const auto verified = awaitTask(api.verifyAuthOtp({QStringLiteral("user@example.test"), code}));
        QVERIFY(verified.code);
        const auto session = awaitTask(api.requestAuthNewOtpSession());
        QVERIFY(session.sessionParams && session.sessionParams->state);
        // The session parameters go back just as they were received, together with the code from
        // the verification. The middle member, an access token, is left empty on this path.
        const AuthorizedData data = awaitTask(api.callbackAuthOtp({verified.code, std::nullopt, session.sessionParams}));
        QVERIFY(data.accessToken && backend.isValidAccessToken(*data.accessToken));
        const AuthorizedData renewed = awaitTask(api.renewAuthorization());
        QVERIFY(renewed.accessToken);
        QVERIFY(awaitTask(api.logout()));

        // What went over the wire.
        const auto &requests = backend.requests();
        // Seven calls, seven requests: none was repeated and initialising the client sent nothing.
        QCOMPARE(requests.size(), 7);
        for (const auto &r : requests) {
            QVERIFY2(r.header("authorization").isEmpty() && r.header("cookie").isEmpty(), r.path.toUtf8());
            // Compares two booleans: the content type must be missing exactly when the method is
            // GET. The DELETE of the logout therefore carries one as well.
            QCOMPARE(r.header("content-type").isEmpty(), r.method == "GET");
            if (r.method != "GET")
                QCOMPARE(r.header("content-type"), QByteArray("application/json"));
        }
        // Compared byte for byte, so this also pins the compact form and the member order, which
        // QJsonObject keeps alphabetical.
        QCOMPARE(requests.at(1).body, QStringLiteral(R"({"email":"user@example.test","token":"%1"})").arg(*token.token).toUtf8());
        QCOMPARE(requests.at(2).body, QStringLiteral(R"({"email":"user@example.test","otp":"%1"})").arg(*code).toUtf8());
        // Member names only, since the values differ from run to run. An access_token member must
        // not appear, not even as null, because none was given.
        const QJsonObject callback = QJsonDocument::fromJson(requests.at(4).body).object();
        QCOMPARE(callback.keys(), (QStringList{QStringLiteral("code"), QStringLiteral("session_params")}));
        QCOMPARE(requests.at(5).method, QByteArray("POST"));
        QVERIFY(requests.at(5).body.isEmpty()); // renewal: no body, still JSON content type
        QCOMPARE(requests.at(6).method, QByteArray("DELETE"));

        // The log names every request and masks every secret.
        QCOMPARE(log.matching(QStringLiteral("GET | ")).size(), 2);
        QVERIFY(!log.matching(QStringLiteral("***")).isEmpty());
        // Dereferencing every value here also requires that the backend has returned a renewal
        // token. Each log line is searched for each of the six secrets.
        for (const QString &secret : {*token.token, *code, *verified.code, *data.accessToken, *renewed.accessToken, *data.renewalToken})
            for (const QString &line : log.all())
                QVERIFY2(!line.contains(secret), qPrintable(line));
    }

    // Absent members are not all treated alike: code and access_token drop out of the callback
    // object, while session_params, and email and token of the code request, are written as null.
    void callbackMembers()
    {
        const AuthSessionParam params{QStringLiteral("s")};
        // With an access token and no code, only access_token and session_params remain.
        QCOMPARE(QJsonDocument(AuthCallbackRequest{std::nullopt, QStringLiteral("g"), params}.toJson()).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"access_token":"g","session_params":{"state":"s"}})"));
        QCOMPARE(QJsonDocument(AuthCallbackRequest{}.toJson()).toJson(QJsonDocument::Compact), QByteArray(R"({"session_params":null})"));
        QCOMPARE(QJsonDocument(AuthRequestOtpRequest{}.toJson()).toJson(QJsonDocument::Compact),
                 QByteArray(R"({"email":null,"token":null})"));
    }

    // Each row pairs an API call with a complete raw HTTP answer. The outcome is the text that
    // replies() builds, so a new kind of result needs a matching branch there.
    void replies_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("outcome"); // "ok: ..." / "rest: kind" / "decoding"
        const QByteArray json = "application/json";
        QTest::newRow("401 with a body") << "token" << FaultServer::http(401, json, R"({"message":"no"})") << "rest: badResponse 401";
        QTest::newRow("500") << "token" << FaultServer::http(500, json, R"({"message":"down"})") << "rest: badResponse 500";
        // Text cut short under a JSON content type is a RestError of kind unknown, not a
        // DecodingError; the latter is for answers that arrive whole but have the wrong shape.
        QTest::newRow("malformed JSON") << "token" << FaultServer::http(200, json, "{\"token\": ") << "rest: unknown";
        // The same body succeeds in the next row, so the declared content type alone decides here.
        QTest::newRow("2xx declared as text") << "token" << FaultServer::http(200, "text/plain", R"({"token":"t"})") << "decoding";
        QTest::newRow("+json content type") << "token" << FaultServer::http(200, "application/vnd.api+json", R"({"token":"t"})") << "ok: t";
        QTest::newRow("no token member") << "token" << FaultServer::http(200, json, "{}") << "ok: none";
        QTest::newRow("success false") << "otp" << FaultServer::http(200, json, R"({"success":false})") << "ok: false";
        QTest::newRow("success missing") << "otp" << FaultServer::http(200, json, "{}") << "ok: none";
        // A member of the wrong type is an error, whereas a missing one, as in the row before,
        // merely yields no value.
        QTest::newRow("success as text") << "otp" << FaultServer::http(200, json, R"({"success":"yes"})") << "decoding";
        // The verification answer is read at the top level. Wrapped in data, as in the next row,
        // it is no error but gives no code.
        QTest::newRow("verify read at top level") << "verify" << FaultServer::http(200, json, R"({"success":true,"code":"c"})") << "ok: c";
        QTest::newRow("verify wrapped in data")
            << "verify" << FaultServer::http(200, json, R"({"data":{"success":true,"code":"c"}})") << "ok: none";
        QTest::newRow("session without params") << "session" << FaultServer::http(200, json, R"({"data":{"url":"u"}})") << "ok: none";
        // Renewal works the other way round: its tokens must sit inside data, and a top-level
        // access_token does not replace the missing wrapper.
        QTest::newRow("data missing") << "renew" << FaultServer::http(200, json, R"({"access_token":"a"})") << "decoding";
        QTest::newRow("data null") << "renew" << FaultServer::http(200, json, R"({"data":null})") << "decoding";
        // An empty data object is a valid answer without tokens, unlike a null or missing one.
        QTest::newRow("data empty") << "renew" << FaultServer::http(200, json, R"({"data":{}})") << "ok: none";
        QTest::newRow("token of the wrong type") << "renew" << FaultServer::http(200, json, R"({"data":{"access_token":1}})") << "decoding";
    }

    // Turns whatever the call does into one line of text and compares it with the row's outcome,
    // so that values, absent values and both error types share a single check.
    void replies()
    {
        QFETCH(QString, operation);
        QFETCH(QByteArray, reply);
        QFETCH(QString, outcome);
        FaultServer server;
        server.setReply(reply);
        useBackendAt(server.baseUrl());
        RestfulDataProvider client(quick());
        awaitTask(client.initProvider());
        RestfulDataProviderImplement api(client);
        QString got;
        try {
            std::optional<QString> value;
            if (operation == QLatin1String("token"))
                value = awaitTask(api.requestAuthToken()).token;
            else if (operation == QLatin1String("otp")) {
                const auto s = awaitTask(api.requestAuthOtp({})).success;
                // Keeps three states apart: true, false and not given. An absent success becomes
                // \"none\" further down, not \"false\".
                value = s ? std::optional<QString>(*s ? QStringLiteral("true") : QStringLiteral("false")) : std::nullopt;
            } else if (operation == QLatin1String("verify"))
                value = awaitTask(api.verifyAuthOtp({})).code;
            else if (operation == QLatin1String("session")) {
                const auto s = awaitTask(api.requestAuthNewOtpSession()).sessionParams;
                // Missing parameters and parameters without a state both end up as no value.
                value = s ? s->state : std::nullopt;
            } else
                value = awaitTask(api.renewAuthorization()).accessToken;
            got = QStringLiteral("ok: ") + value.value_or(QStringLiteral("none"));
        } catch (const RestError &e) {
            got = QStringLiteral("rest: ") + RestError::kindName(e.kind);
            // Only a bad response carries a reply with a status. A 500 gives \"rest: badResponse
            // 500\", while malformed JSON gives plain \"rest: unknown\".
            if (e.kind == RestError::BadResponse) {
                QVERIFY(e.reply && e.reply->body.kind == RestBody::Json);
                QVERIFY(e.message && e.message->contains(QString::number(e.reply->status)));
                got += QLatin1Char(' ') + QString::number(e.reply->status);
            }
        } catch (const DecodingError &) {
            got = QStringLiteral("decoding");
        }
        QCOMPARE(got, outcome);
    }

    // No reply is set, so the server takes the request and stays silent. The connection succeeds,
    // which leaves the receive limit as the one that expires.
    void serverThatNeverAnswersIsAReceiveTimeout()
    {
        FaultServer silent;
        useBackendAt(silent.baseUrl());
        RestfulDataProvider client(quick());
        awaitTask(client.initProvider());
        LogCapture log;
        const RestError e = expectRestError(client.get(RestfulAPIEndpoint::authRequestToken));
        QCOMPARE(RestError::kindName(e.kind), QStringLiteral("receiveTimeout"));
        // The third limit of quick(), 400 ms, written as hours, minutes, seconds and microseconds.
        QVERIFY(e.message->contains(QStringLiteral("0:00:00.400000")));
        // A timed-out request is not sent again.
        QCOMPARE(silent.requests().size(), 1);
        QVERIFY(silent.lastHeader("content-type").isEmpty()); // a GET carries no content type
        QVERIFY(!log.matching(QStringLiteral("receiving data")).isEmpty());
    }

    void postWithoutObjectHasNoBodyButJsonContentType()
    {
        FaultServer server;
        server.setReply(FaultServer::http(200, "application/json", "{}"));
        useBackendAt(server.baseUrl());
        RestfulDataProvider client(quick());
        awaitTask(client.initProvider());
        awaitTask(client.post(RestfulAPIEndpoint::authRenewToken));
        QCOMPARE(server.lastHeader("content-type"), QByteArray("application/json"));
        QVERIFY(server.lastBody().isEmpty());
        QVERIFY(server.lastRequest().startsWith("POST /api/v1/user/session/renew "));
    }

    // A logout that cannot reach the backend is logged and still throws, so the caller learns of
    // it too.
    void refusedConnectionAndLogoutLine()
    {
        quint16 closedPort = 0;
        {
            // Borrows a free port from the system. The inner scope closes the listener again, so a
            // connection to that port is refused at once instead of timing out.
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            closedPort = probe.serverPort();
        }
        useBackendAt(QStringLiteral("http://127.0.0.1:%1").arg(closedPort));
        RestfulDataProvider client(quick());
        awaitTask(client.initProvider());
        RestfulDataProviderImplement api(client);
        LogCapture log;
        const RestError e = expectRestError(api.logout());
        QCOMPARE(e.kind, RestError::ConnectionError);
        QVERIFY(e.message->startsWith(QStringLiteral("The connection errored: ")));
        QCOMPARE(log.matching(QStringLiteral("Can not logout - error = RestError [connectionError]")).size(), 1);
    }

    // A failed TLS handshake is kept apart from a refused connection: it gives the unknown kind
    // and no message.
    void selfSignedCertificateIsAnUnknownFailure()
    {
        QTemporaryDir dir;
        const QString key = dir.filePath(QStringLiteral("key.pem")), cert = dir.filePath(QStringLiteral("cert.pem"));
        // -nodes leaves the key without a passphrase, which QSslKey would otherwise need below.
        // Should openssl be missing, execute() returns a negative value, so the check on rc covers
        // that case and a failed run alike.
        const int rc =
            QProcess::execute(QStringLiteral("openssl"),
                              {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                               QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                               QStringLiteral("-days"), QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
        if (rc != 0)
            QSKIP("openssl is not available to make a certificate");
        QFile keyFile(key), certFile(cert);
        QVERIFY(keyFile.open(QIODevice::ReadOnly) && certFile.open(QIODevice::ReadOnly));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
        tls.setLocalCertificate(QSslCertificate(certFile.readAll()));
        QSslServer server;
        server.setSslConfiguration(tls);
        QVERIFY(server.listen(QHostAddress::LocalHost, 0));
        useBackendAt(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()));
        RestfulDataProvider client(quick());
        awaitTask(client.initProvider());
        const RestError e = expectRestError(client.get(RestfulAPIEndpoint::authRequestToken));
        QCOMPARE(e.kind, RestError::Unknown);
        QVERIFY(!e.message);
    }

    // Secrets are planted directly in an object and in objects inside an array, so masking that
    // stops at the first level or skips arrays fails here.
    void maskingReachesEveryDepth()
    {
        const QJsonValue value =
            QJsonDocument::fromJson(
                R"({"data":{"access_token":"A","list":[{"code":"C"},{"token":"T"}],"renewal_token":"R","name":"kept"}})")
                .object();
        const QString line = RestfulDataProvider::maskedForLog(value);
        // The quotes belong to the search text: a bare capital letter could turn up elsewhere in
        // the line, but \"A\" with its quotes only as the value.
        for (const char *secret : {"\"A\"", "\"C\"", "\"T\"", "\"R\""})
            QVERIFY2(!line.contains(QLatin1String(secret)), qPrintable(line));
        QVERIFY(line.contains(QStringLiteral("kept")));
    }
};

QTEST_GUILESS_MAIN(TestRest)
#include "tst_rest.moc"
