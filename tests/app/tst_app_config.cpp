/*
 * Checks how AppConfig::load combines a JSON file with environment values, and which values it
 * refuses. The tests hand load a QProcessEnvironment of their own making, so an outcome does not
 * hang on variables set where they run. The built config.json is the good base: it is loaded
 * untouched, then with one variable laid over it per row, then as a copy with one key taken out. A
 * refusal is expected as a ConfigError, and the tests look for fragments of its text, so rewording
 * those messages in the loader can break them.
 */
#include "base/app_config.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

class TestAppConfig : public QObject {
    Q_OBJECT

    QString m_configFile = QStringLiteral(KORVESSA_DATA_DIR "/config.json");

private slots:
    void builtConfigurationLoads()
    {
        // With an empty environment the values checked here come from the file alone.
        const AppConfig config = AppConfig::load(m_configFile, QProcessEnvironment());
        QCOMPARE(config.vpnBaseUrl.scheme(), QStringLiteral("http"));
        // Goes with the http scheme above: plain http is accepted for a loopback host, while the
        // rows below expect it to be refused elsewhere.
        QVERIFY(AppConfig::isLoopbackHost(config.vpnBaseUrl.host()));
        QCOMPARE(config.firebaseOptions.size(), 7);
        QCOMPARE(config.tunnelSocket, QStringLiteral("/run/korvessa-vpn/tunneld.sock"));
    }

    void environmentOverrides_data()
    {
        // A row sets one variable; error holds a fragment of the expected message, not its full
        // text.
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("error"); // empty: accepted
        QTest::newRow("https base address") << "KORVESSA_VPN_BASE_URL"
                                            << "https://vpn.example.com"
                                            << "";
        QTest::newRow("trailing slash dropped") << "KORVESSA_OAUTH_BASE_URL"
                                                << "https://auth.example.com/"
                                                << "";
        QTest::newRow("http on IPv6 loopback") << "KORVESSA_ACCOUNT_BASE_URL"
                                               << "http://[::1]:9000"
                                               << "";
        QTest::newRow("http on localhost") << "KORVESSA_GOOGLE_TOKEN_URL"
                                           << "http://localhost:9000/token"
                                           << "";
        QTest::newRow("http elsewhere refused") << "KORVESSA_VPN_BASE_URL"
                                                << "http://vpn.example.com"
                                                << "must use https";
        QTest::newRow("http on a private address refused") << "KORVESSA_OAUTH_BASE_URL"
                                                           << "http://10.0.0.1"
                                                           << "must use https";
        QTest::newRow("not an address") << "KORVESSA_ACCOUNT_BASE_URL"
                                        << "vpn example"
                                        << "not a valid";
        QTest::newRow("other scheme") << "KORVESSA_GOOGLE_AUTH_URL"
                                      << "ftp://example.com/auth"
                                      << "not a valid";
        QTest::newRow("base with query") << "KORVESSA_VPN_BASE_URL"
                                         << "https://vpn.example.com?x=1"
                                         << "without query";
        // Two spaces, not a zero-length string: a value of nothing but blanks must count as empty.
        QTest::newRow("empty value") << "KORVESSA_PLACEHOLDER_TOKEN"
                                     << "  "
                                     << "is empty";
        QTest::newRow("relative socket") << "KORVESSA_TUNNEL_SOCKET"
                                         << "tunneld.sock"
                                         << "absolute path";
    }

    void environmentOverrides()
    {
        QFETCH(QString, name);
        QFETCH(QString, value);
        QFETCH(QString, error);
        QProcessEnvironment env;
        env.insert(name, value);
        try {
            const AppConfig config = AppConfig::load(m_configFile, env);
            QVERIFY2(error.isEmpty(), "accepted a value that should be refused");
            if (name == QLatin1String("KORVESSA_OAUTH_BASE_URL"))
                QCOMPARE(config.oauthBaseUrl.toString(), QStringLiteral("https://auth.example.com"));
        } catch (const ConfigError &e) {
            const QString message = QString::fromUtf8(e.what());
            QVERIFY2(!error.isEmpty(), qPrintable(message));
            // The message has to name the variable as well as the reason, so that a user can tell
            // which setting to correct.
            QVERIFY2(message.contains(name), qPrintable(message));
            QVERIFY2(message.contains(error), qPrintable(message));
        }
    }

    void missingAndMalformedFiles()
    {
        // Declared before the files in it, so it is destroyed after them and removes the directory
        // once they are closed.
        QTemporaryDir dir;
        // A missing value is named; a secret's value is never echoed.
        QJsonObject partial = QJsonDocument::fromJson([&] {
                                  QFile f(m_configFile);
                                  f.open(QIODevice::ReadOnly);
                                  return f.readAll();
                              }())
                                  .object();
        // Only this key goes, so the error can be pinned to it; the empty environment passed to
        // load cannot supply it either.
        partial.remove(QStringLiteral("KORVESSA_GOOGLE_CLIENT_SECRET"));
        QFile out(dir.filePath(QStringLiteral("partial.json")));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(partial).toJson());
        // Closing flushes the buffered text; load opens the file by its path and could otherwise
        // read it incomplete.
        out.close();
        try {
            AppConfig::load(out.fileName(), QProcessEnvironment());
            QFAIL("a missing value was accepted");
        } catch (const ConfigError &e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("KORVESSA_GOOGLE_CLIENT_SECRET is missing")));
        }

        QFile broken(dir.filePath(QStringLiteral("broken.json")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("{ not json");
        broken.close();
        try {
            AppConfig::load(broken.fileName(), QProcessEnvironment());
            QFAIL("a malformed file was accepted");
        } catch (const ConfigError &e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("is not a JSON object")));
        }
    }
};

QTEST_GUILESS_MAIN(TestAppConfig)
#include "tst_app_config.moc"
