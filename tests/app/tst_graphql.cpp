/*
 * Drives the GraphQL provider, and the location and WireGuard calls built on it, over real local
 * HTTP. Two kinds of server stand behind it: a development backend that signs in and answers
 * properly, and a fault server that sends back whatever bytes a case gives it. The cases point the
 * configuration at their server before they build a provider, then run calls to the end and look
 * at both the result and the request the server recorded. Together they fix how the token reaches
 * the authorization header, how replies are sorted into data, GraphQL errors and link errors, and
 * when the error hook is called.
 */
#include "app/backend_config.h"
#include "app/dev_session.h"
#include "devbackend/dev_backend.h"
#include "fault_server.h"
#include "service/graphql_data_provider_impl.h"
#include "service/restful_data_provider_impl.h"
#include "session/setting_manager.h"
#include "test_support.h"

#include <QJsonDocument>
#include <QtTest>

using namespace std::chrono_literals;

namespace {
// Kept out of the class: moc miscounts braces inside raw strings.
const QByteArray kLocationsBodyStart = "{\"operationName\":null,\"variables\":{\"input\":{}},\"query\":\"query ($input: LocationsInput!) {";
// The development backend accepts this as a public_key, in contrast to the "not-a-key" of the
// failure case.
const QString kClientKey = QStringLiteral("Vh8zTq2h8pG1bJbY2m6sNq3xYk0u4cRr1cF1n0mPq2A=");
} // namespace

class TestGraphql : public QObject {
    Q_OBJECT

    static QString signIn(devbackend::DevBackend &backend) { return signInAtDevBackend(backend, QStringLiteral("g@example.test")); }

private slots:
    // The session lives in a shared object, so it is dropped once here for the run to start signed
    // out.
    void initTestCase() { SettingManager::shared().authorizedData.reset(); }

    void placeholderThenSignedInAgainstTheDevelopmentBackend()
    {
        devbackend::DevBackend backend;
        QVERIFY(backend.listen());
        useBackendAt(backend.baseUrl().toString());
        GraphqlDataProvider provider;
        GraphqlDataProviderImplement vpn(provider);
        // The spy has to exist before initProvider, or the first clientChanged would go uncounted.
        // One signal is expected from initialising and a second from the new token.
        QSignalSpy published(&provider, &GraphqlDataProvider::clientChanged);
        awaitTask(provider.initProvider());
        QCOMPARE(published.size(), 1);
        QVERIFY(QFile::exists(qEnvironmentVariable("HOME") + QStringLiteral("/Documents/graphqlClientStore.json")));

        // Without a session the placeholder goes out, and the service refuses it.
        QVERIFY(!awaitTask(vpn.createQueryGetSupportedLocations()));
        QCOMPARE(backend.requests().last().header("authorization"), QByteArray("guestpending"));

        const QString token = signIn(backend);
        awaitTask(provider.updateToken(token));
        QCOMPARE(published.size(), 2);
        // Signing in was recorded too. After this, the list holds only what is sent with the new
        // token.
        backend.clearRequests();
        const auto locations = awaitTask(vpn.createQueryGetSupportedLocations());
        // Both levels are optional, so they are checked before the lines below dereference them.
        QVERIFY(locations && locations->entries);
        QCOMPARE(locations->entries->size(), 5);
        QCOMPARE(locations->entries->first().country->code, std::optional<QString>(QStringLiteral("DE")));
        QCOMPARE(locations->metadata->totalCount, std::optional<qint64>(5));

        const auto &sent = backend.requests().last();
        QCOMPARE(sent.header("authorization"), token.toUtf8()); // as it is, no "Bearer"
        QCOMPARE(sent.header("x-locale"), QByteArray("en"));
        QCOMPARE(sent.header("accept"), QByteArray("*/*"));
        QCOMPARE(sent.header("content-type"), QByteArray("application/json"));
        QVERIFY(sent.body.startsWith(kLocationsBodyStart));

        std::optional<QString> failure;
        const auto config = awaitTask(vpn.createMutationGetWireGuardConfig(
            QStringLiteral("SE"), [&](const QString &m) { failure = m; }, kClientKey));
        QVERIFY(!failure);
        QVERIFY(config && config->peers && config->peers->size() == 1);
        QCOMPARE(config->peers->first().publicKey, std::optional<QString>(backend.peer().publicKey));
        // The reply brings no private key. The home controller's configuration does hold one after
        // a connect, so it is filled in on the client's side.
        QVERIFY(!config->interface->privateKey);
        const QJsonObject variables =
            QJsonDocument::fromJson(backend.requests().last().body).object().value(QStringLiteral("variables")).toObject();
        // The whole object is compared, so an extra or missing variable fails the case as well as
        // a wrong value.
        QCOMPARE(variables,
                 (QJsonObject{
                     {QStringLiteral("input"),
                      QJsonObject{{QStringLiteral("country_code"), QStringLiteral("SE")}, {QStringLiteral("public_key"), kClientKey}}}}));
    }

    // The two audiences of a failure get different texts: the service's own words, "invalid
    // public_key", go to the log, while the caller's hook gets one fixed sentence. The hook
    // appends to a list, so a second call would show up as a second entry.
    void mutationFailureGivesTheFixedMessage()
    {
        devbackend::DevBackend backend;
        QVERIFY(backend.listen());
        useBackendAt(backend.baseUrl().toString());
        GraphqlDataProvider provider;
        awaitTask(provider.initProvider());
        awaitTask(provider.updateToken(signIn(backend)));
        GraphqlDataProviderImplement vpn(provider);
        LogCapture log;
        QStringList failures;
        const auto config = awaitTask(vpn.createMutationGetWireGuardConfig(
            QStringLiteral("DE"), [&](const QString &m) { failures.append(m); }, QStringLiteral("not-a-key")));
        QVERIFY(!config);
        QCOMPARE(failures, QStringList{QStringLiteral("Can NOT get wireguard configure. Please try again later")});
        QCOMPARE(log.matching(QStringLiteral("createMutationGetWireGuardConfig - error = invalid public_key")).size(), 1);
        QCOMPARE(log.matching(QStringLiteral("create direct mutation - onError - result = OperationException")).size(), 1);
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("reply");
        // Written as a word and a number: "errors 2" means two GraphQL errors, "link 1" a link
        // exception whose kind is 1 as an integer. A change to the order of that enum changes
        // these rows.
        QTest::addColumn<QString>("expected"); // data member / errors / link kind
        QTest::addColumn<QVariant>("onError"); // the message, or invalid for none
        const QByteArray json = "application/json";
        QTest::newRow("data") << FaultServer::http(200, json, R"({"data":{"x":1}})") << "data" << QVariant();
        // The hook gets the message of the first error, though the result keeps both.
        QTest::newRow("data and errors: errors win")
            << FaultServer::http(200, json, R"({"data":{"x":1},"errors":[{"message":"first"},{"message":"second"}]})") << "errors 2"
            << QVariant("first");
        QTest::newRow("unauthorized like any error")
            << FaultServer::http(200, json, R"({"errors":[{"message":"unauthorized","path":["x"],"locations":[{"line":1,"column":2}]}]})")
            << "errors 1" << QVariant("unauthorized");
        QTest::newRow("empty object") << FaultServer::http(200, json, "{}") << "link 1" << QVariant();
        // An error entry lacking its message makes the whole reply unreadable, so it ends as the
        // same kind as a body that is not JSON, and not as "errors 1".
        QTest::newRow("error without message") << FaultServer::http(200, json, R"({"errors":[{"path":["x"]}]})") << "link 2" << QVariant();
        QTest::newRow("not JSON") << FaultServer::http(200, json, "<html>") << "link 2" << QVariant();
        // The byte 0xff cannot occur in UTF-8; the rest of the body would pass as data.
        QTest::newRow("invalid UTF-8") << FaultServer::http(200, json, "{\"data\":{\"x\":\"\xff\"}}") << "link 2" << QVariant();
        // The same body gives "data" with status 200, so here the status decides.
        QTest::newRow("500 with data") << FaultServer::http(500, json, R"({"data":{"x":1}})") << "link 1" << QVariant();
        QTest::newRow("302 not followed") << FaultServer::http(302, "text/html", "moved", "Location: http://127.0.0.1:1/\r\n") << "link 2"
                                          << QVariant();
        QTest::newRow("no answer") << QByteArray() << "link 3" << QVariant();
    }

    void answers()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, expected);
        QFETCH(QVariant, onError);
        FaultServer server;
        server.setReply(reply);
        useBackendAt(server.baseUrl());
        GraphqlDataProvider provider(300ms);
        awaitTask(provider.initProvider());
        int hookCalls = 0;
        std::optional<QString> message;
        // An empty variables object is enough, as the fault server answers without regard to the
        // request.
        const auto result = awaitTask(provider.createDirectMutation(
            [&](const std::optional<QString> &m) {
                ++hookCalls;
                message = m;
            },
            QJsonObject()));
        QVERIFY(result);
        QString got;
        // The order matches the rule that errors win: data counts only without an exception, and
        // GraphQL errors are looked at before a link error. A result that fits no branch leaves
        // the text empty and fails the comparison.
        if (result->data && !result->exception)
            got = QStringLiteral("data");
        else if (result->exception && !result->exception->graphqlErrors.isEmpty()) {
            QVERIFY(!result->data);
            got = QStringLiteral("errors %1").arg(result->exception->graphqlErrors.size());
        } else if (result->exception && result->exception->linkException)
            got = QStringLiteral("link %1").arg(int(result->exception->linkException->kind));
        QCOMPARE(got, expected);
        // A failure of either sort calls the hook once. For link errors it is called with no
        // message, which is why calls and message are checked apart.
        QCOMPARE(hookCalls, expected == QLatin1String("data") ? 0 : 1);
        QCOMPARE(message.has_value(), onError.isValid());
        if (message)
            QCOMPARE(*message, onError.toString());
        // One request per call: a failed one is not sent again.
        QCOMPARE(server.requests().size(), 1);
    }

    // Without initProvider or updateToken there is no client. Calls then end with an empty result
    // and leave the error hook alone, unlike a request that was sent and failed.
    void beforeInitNothingIsSent()
    {
        FaultServer server;
        useBackendAt(server.baseUrl());
        GraphqlDataProvider provider;
        bool called = false;
        QVERIFY(!awaitTask(provider.createDirectQuery(QJsonObject())));
        QVERIFY(!awaitTask(provider.createDirectMutation([&](const std::optional<QString> &) { called = true; }, QJsonObject())));
        QVERIFY(!awaitTask(GraphqlDataProviderImplement(provider).createQueryGetSupportedLocations()));
        QVERIFY(!called);
        // Gives the event loop time to deliver a stray request before the list is found empty.
        QTest::qWait(50);
        QVERIFY(server.requests().isEmpty());
    }

    // A token change must not touch a request already started. The task runs as soon as it is
    // created, so the query is under way with the old token when the new one is set; awaiting it
    // comes last. No initProvider is needed, because updateToken alone makes the provider usable.
    void requestUnderWayKeepsItsToken()
    {
        FaultServer server;
        server.setReply(FaultServer::http(200, "application/json", R"({"data":{}})"));
        useBackendAt(server.baseUrl());
        GraphqlDataProvider provider;
        awaitTask(provider.updateToken(QStringLiteral("old-token")));
        auto pending = provider.createDirectQuery(QJsonObject());
        awaitTask(provider.updateToken(QStringLiteral("new-token")));
        awaitTask(std::move(pending));
        QCOMPARE(server.lastHeader("authorization"), QByteArray("old-token"));
        awaitTask(provider.createDirectQuery(QJsonObject()));
        QCOMPARE(server.lastHeader("authorization"), QByteArray("new-token"));
    }
};

// No window is needed, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestGraphql)
#include "tst_graphql.moc"
