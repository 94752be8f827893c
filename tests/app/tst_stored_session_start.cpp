#include "app/backend_config.h"
#include "app/dev_session.h"
#include "service/graphql_data_provider.h"
#include "test_support.h"
#include "ui_harness.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// A start with a stored session, through the host window as the executable builds it,
// against the development backend, which records every request it gets.
class TestStoredSessionStart : public QObject {
    Q_OBJECT

    devbackend::DevBackend m_backend;
    std::unique_ptr<LogCapture> m_log;
    std::unique_ptr<host::HostWindow> m_host;

    int renewals() const
    {
        return int(std::count_if(m_backend.requests().begin(), m_backend.requests().end(),
                                 [](const auto &r) { return r.path == QLatin1String("/api/v1/user/session/renew"); }));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_backend.listen());
        const QString base = m_backend.baseUrl().toString();
        useServicesForClient(base, base, base);
        useClientIdentity();
        clearAppData();
        // The session of a sign-in at the backend, stored as an earlier run left it.
        const QString token = signInAtDevBackend(m_backend);
        QVERIFY(QDir().mkpath(appDataFolder()));
        QFile prefs(appDataFolder() + QStringLiteral("/preferences.json"));
        QVERIFY(prefs.open(QIODevice::WriteOnly));
        const QByteArray record = QJsonDocument(QJsonObject{{QStringLiteral("access_token"), token}}).toJson(QJsonDocument::Compact);
        prefs.write(QJsonDocument(QJsonObject{{QStringLiteral("korvessa.keyAuthorizedAccount"), QString::fromUtf8(record)}}).toJson());
        prefs.close();
        m_backend.clearRequests();

        m_log = std::make_unique<LogCapture>();
        m_host = ui::startClient();
        QVERIFY(m_host);
    }

    void bothRenewalsGoOutOnceTheRestClientExists()
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_log->indexOf(QStringLiteral("root route shows HomeScreen")) >= 0, 8000);
        // One from the session's preparation at start-up, one from the splash's.
        QTRY_COMPARE(renewals(), 2);
        QTest::qWait(300);
        QCOMPARE(renewals(), 2);
        const QString log = m_log->all().join(u'\n');
        QVERIFY2(m_log->matching(QStringLiteral("startRenewAuthorization - error")).isEmpty(), qPrintable(log));

        QCOMPARE(m_log->startupStepOutOfOrder(), 0);
        const int restClientBuilt = m_log->indexOf(QStringLiteral("step 9: REST client built"));
        const QStringList all = m_log->all();
        int sent = 0;
        for (int i = 0; i < all.size(); ++i) {
            if (all.at(i).startsWith(QLatin1String("korvessa.rest: POST | ")) && all.at(i).endsWith(QLatin1String("/session/renew"))) {
                QVERIFY2(i > restClientBuilt, qPrintable(log));
                ++sent;
            }
        }
        QCOMPARE(sent, 2);
        // The renewed session is the one the VPN service is now called with.
        QTRY_VERIFY(m_backend.isValidAccessToken(GraphqlDataProvider::shared().currentToken().value_or(QString())));
    }
};

QTEST_MAIN(TestStoredSessionStart)
#include "tst_stored_session_start.moc"
