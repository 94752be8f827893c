/*
 * Checks how the shared SettingManager renews, replaces and ends a session, by counting requests
 * at the backend and reading what is left in memory, in the preferences and in the GraphQL
 * provider. The providers, the bindings and the navigator are shared objects set up once; init()
 * then gives each test an empty store, no session and no recorded requests. Two tests send the
 * renewal to a FaultServer and must point the address back themselves. The races are staged by
 * holding a started renewal task while the session changes, and awaiting it afterwards.
 */
#include "app/backend_config.h"
#include "app/dev_session.h"
#include "fault_server.h"
#include "global_binding.h"
#include "screen/home/home_controller.h"
#include "service/graphql_data_provider.h"
#include "session/setting_manager.h"
#include "storage/preferences_store.h"
#include "test_support.h"
#include "ui/controller_registry.h"
#include "ui/navigator.h"

#include <QtTest>

// Renewal, sign-in bookkeeping and sign-out against the development backend.
class TestSessionRenewal : public QObject {
    Q_OBJECT

    devbackend::DevBackend m_backend;
    SettingManager &session() { return SettingManager::shared(); }

    // Counts since the last clearRequests(), whatever the backend answered.
    int renewals() const
    {
        return int(std::count_if(m_backend.requests().begin(), m_backend.requests().end(),
                                 [](const auto &r) { return r.path == QLatin1String("/api/v1/user/session/renew"); }));
    }

    // Writes the record as plain JSON, a form that loading accepts beside the protected one. There
    // is no renewal token in it.
    void storeSession(const QString &accessToken)
    {
        awaitTask(PreferencesStore::shared().setString(QStringLiteral("keyAuthorizedAccount"),
                                                       QStringLiteral(R"({"access_token":"%1"})").arg(accessToken)));
    }

private slots:
    // The backend must listen before its address is passed on, because the port is part of
    // baseUrl().
    void initTestCase()
    {
        useClientIdentity();
        QVERIFY(m_backend.listen());
        useBackendAt(m_backend.baseUrl().toString());
        awaitTask(RestfulDataProvider::shared().initProvider());
        awaitTask(GraphqlDataProvider::shared().initProvider());
        GlobalBind::shared().dependencies();
        Navigator::shared().start();
    }

    // Runs before each test. A new store object is needed besides the cleared folder, since the
    // old one would still hold the previous test's values in memory.
    void init()
    {
        clearAppData();
        PreferencesStore::setShared(std::make_unique<PreferencesStore>(appDataFolder() + QStringLiteral("/preferences.json")));
        awaitTask(session().cleanUp());
        session().stopRenewAuthorizationTimer();
        // Undoes the short period of the tick test: 900 seconds times 1000 gives milliseconds.
        session().setRenewalPeriodForTesting(SettingManager::renewalPeriodSeconds * 1000);
        // Comes last, so that requests caused by the clean-up above are not counted.
        m_backend.clearRequests();
    }

    void startWithoutSessionRenewsNothing()
    {
        awaitTask(session().prepare());
        // A renewal sent by mistake would need a moment to arrive; without the wait the zero would
        // prove nothing.
        QTest::qWait(100);
        QCOMPARE(renewals(), 0);
        QVERIFY(!session().renewTimer);
    }

    // A second prepare() must replace the timer and not add one, or the renewals would double from
    // then on.
    void twoPreparesRenewTwiceAndLeaveOneTimer()
    {
        storeSession(signInAtDevBackend(m_backend));
        m_backend.clearRequests();
        awaitTask(session().prepare());
        // QPointer becomes null once the timer is deleted, which lets the test see that the first
        // one is really gone and not just replaced. The deletion may need the event loop, hence
        // the polling below.
        QPointer<QTimer> first = session().renewTimer;
        awaitTask(session().prepare());
        QTRY_COMPARE(renewals(), 2);
        QVERIFY(session().renewTimer && session().renewTimer != first);
        QTRY_VERIFY(!first);
        QCOMPARE(session().renewTimer->interval(), 900 * 1000);
        // The renewed token is the one the VPN service now gets.
        QTRY_VERIFY(m_backend.isValidAccessToken(GraphqlDataProvider::shared().currentToken().value_or(QString())));
    }

    void ticksRenewAndStopFindingNothingAfterSignOut()
    {
        storeSession(signInAtDevBackend(m_backend));
        // Set before prepare(), which creates the timer. At 150 ms two ticks take about 300 ms,
        // well inside the limit of 2000.
        session().setRenewalPeriodForTesting(150);
        awaitTask(session().prepare());
        m_backend.clearRequests();
        QTRY_VERIFY_WITH_TIMEOUT(renewals() >= 2, 2000);
        awaitTask(session().logout());
        // Lets a renewal that was already on its way at sign-out arrive before the count is taken.
        QTest::qWait(100);
        const int after = renewals();
        // Room for three more ticks of 150 ms, had they still sent anything.
        QTest::qWait(500);
        QCOMPARE(renewals(), after); // ticks find no session
        QVERIFY(!session().authorizedData);
    }

    // The renewal is started with a session and answered without one. Its result must be dropped,
    // both from memory and from the store.
    void answerAfterSignOutDoesNotBringTheSessionBack()
    {
        session().authorizedData = AuthorizedData{QStringLiteral("old"), std::nullopt};
        signInAtDevBackend(m_backend); // so that the backend renews
        auto renewing = session().renewAuthorization(); // sent, waiting for its answer
        awaitTask(session().cleanUp());
        // Awaiting the held task makes sure that the answer has been dealt with before the checks.
        awaitTask(std::move(renewing));
        QVERIFY(!session().authorizedData);
        QVERIFY(!PreferencesStore::shared().getString(QStringLiteral("keyAuthorizedAccount")));
    }

    // Here a session does exist when the answer arrives, but a different one. Checking merely that
    // someone is signed in would not be enough to protect it.
    void answerAfterANewSignInDoesNotOverwriteIt()
    {
        session().authorizedData = AuthorizedData{QStringLiteral("old"), std::nullopt};
        signInAtDevBackend(m_backend);
        auto renewing = session().renewAuthorization();
        QVERIFY(awaitTask(
            session().didSignIn(AuthorizedData{QStringLiteral("newest"), QStringLiteral("r")}, QStringLiteral("me@example.test"))));
        awaitTask(std::move(renewing));
        QCOMPARE(session().authorizedData->accessToken, std::optional<QString>(QStringLiteral("newest")));
        QCOMPARE(GraphqlDataProvider::shared().currentToken(), std::optional<QString>(QStringLiteral("newest")));
        QCOMPARE(awaitTask(session().getAuthorizedEmail()), std::optional<QString>(QStringLiteral("me@example.test")));
        // Base64 text cannot begin with a brace, while a plain JSON record would, so this shows
        // that the protected form was stored.
        QVERIFY(!PreferencesStore::shared().getString(QStringLiteral("keyAuthorizedAccount"))->startsWith(QLatin1Char('{')));
    }

    // No e-mail is passed, so none may be found afterwards; the renewal timer starts all the same.
    void googleSignInLeavesNoEmail()
    {
        QVERIFY(awaitTask(session().didSignIn(AuthorizedData{QStringLiteral("g"), std::nullopt})));
        QVERIFY(!awaitTask(session().getAuthorizedEmail()));
        QVERIFY(session().renewTimer);
    }

    // A successful answer without tokens replaces both old ones with nothing, yet the session
    // itself stays. The GraphQL provider keeps the token it had.
    void renewalWithoutTokensKeepsAnEmptySession()
    {
        FaultServer server;
        server.setReply(FaultServer::http(200, "application/json", R"({"data":{}})"));
        useBackendAt(server.baseUrl());
        awaitTask(GraphqlDataProvider::shared().updateToken(QStringLiteral("kept")));
        session().authorizedData = AuthorizedData{QStringLiteral("a"), QStringLiteral("r")};
        awaitTask(session().renewAuthorization());
        // Done before the checks, because a failing check leaves the function at once and init()
        // does not reset the address for the next test.
        useBackendAt(m_backend.baseUrl().toString());
        QVERIFY(session().authorizedData); // still a session, with no tokens
        QCOMPARE(*session().authorizedData, AuthorizedData{});
        QVERIFY(PreferencesStore::shared().getString(QStringLiteral("keyAuthorizedAccount")));
        QCOMPARE(GraphqlDataProvider::shared().currentToken(), std::optional<QString>(QStringLiteral("kept")));
    }

    // The error is logged inside renewAuthorization() and does not reach the caller, otherwise
    // awaitTask() would throw here. The tokens stay for a later attempt.
    void failedRenewalKeepsTheSession()
    {
        FaultServer server;
        server.setReply(FaultServer::http(500, "application/json", R"({"message":"down"})"));
        useBackendAt(server.baseUrl());
        session().authorizedData = AuthorizedData{QStringLiteral("a"), QStringLiteral("r")};
        LogCapture log;
        awaitTask(session().renewAuthorization());
        useBackendAt(m_backend.baseUrl().toString());
        QCOMPARE(session().authorizedData->accessToken, std::optional<QString>(QStringLiteral("a")));
        QCOMPARE(log.matching(QStringLiteral("startRenewAuthorization - error = RestError [badResponse]")).size(), 1);
        // Searched with its quotes, as a bare letter a would be found in ordinary words.
        for (const QString &line : log.all())
            QVERIFY2(!line.contains(QStringLiteral("\"a\"")), qPrintable(line));
    }

    void logoutClearsEverything()
    {
        QVERIFY(
            awaitTask(session().didSignIn(AuthorizedData{QStringLiteral("a"), QStringLiteral("r")}, QStringLiteral("me@example.test"))));
        // Connection time belongs to the signed-in user's data too, so the logout must remove it
        // with the account and the e-mail.
        awaitTask(PreferencesStore::shared().setInt(QStringLiteral("keyCurrentConnectedElapsedTime"), 5));
        m_backend.clearRequests();
        awaitTask(session().logout());
        QVERIFY(!session().authorizedData);
        for (const char *key : {"keyAuthorizedAccount", "keyAuthorizedEmail", "keyCurrentConnectedElapsedTime"})
            QVERIFY2(PreferencesStore::shared().value(QLatin1String(key)).isUndefined(), key);
        // Just one request, the DELETE: no renewal may slip in beside the logout.
        QTRY_COMPARE(m_backend.requests().size(), 1);
        QCOMPARE(m_backend.requests().first().method, QByteArray("DELETE"));
        QCOMPARE(ControllerRegistry::shared().find<HomeController>()->displayObject(), VpnDisplayObject::initial());
    }
};

QTEST_MAIN(TestSessionRenewal)
#include "tst_session_renewal.moc"
