// The data-protection key in the desktop keyring, against a real gnome-keyring on a
// private session bus of this test's own. The client's side runs in a new process each
// time (this executable again, see main), as a real start of the program would.

#include "app/backend_config.h"
#include "private_keyring.h"
#include "service/graphql_data_provider.h"
#include "session/setting_manager.h"
#include "storage/data_protection.h"
#include "storage/data_protection_key.h"
#include "storage/preferences_store.h"
#include "test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace {
const QString kToken = QStringLiteral("SECRET-ACCESS-TOKEN-42");
const QString kLoadError = QStringLiteral("_getAuthorizedData - error = ");
const QString kNoKeyring = QStringLiteral("data protection - no keyring answers; the key stays in its file");
const QString kFileLeft = QStringLiteral("the key file holds another key than the keyring");
const QString kFileKept = QStringLiteral("the keyring did not take the key; it stays in its file for now");

// What one run of the client printed and logged.
struct ClientRun {
    bool finished = false;
    QString result; // its one line on standard output
    QStringList log; // its standard error, line by line

    int linesWith(const QString &needle) const { return int(log.filter(needle).size()); }
};

void storeSessionUnder(const QByteArray &key)
{
    storeSessionUnder(key, kToken);
}

void writeKeyFile(const QByteArray &key)
{
    QDir().mkpath(appDataFolder());
    QFile file(keyFilePath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(key);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}
} // namespace

class TestKeyring : public QObject {
    Q_OBJECT

    PrivateKeyring m_keyring;

    QProcessEnvironment clientEnvironment(const QString &action, bool withBus, int timeLimitMs) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KORVESSA_TEST_KEYRING_CLIENT"), action);
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                   withBus ? m_keyring.address() : QStringLiteral("unix:path=") + m_keyring.scratch(QStringLiteral("no-bus")));
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("korvessa.*=true"));
        if (timeLimitMs > 0)
            env.insert(QStringLiteral("KORVESSA_TEST_KEYRING_LIMIT_MS"), QString::number(timeLimitMs));
        return env;
    }

    // One start of the client: it loads the stored session ("load") or saves one ("save"),
    // with the keyring on our bus, or with a bus address that leads nowhere.
    ClientRun runClient(const QString &action, bool withBus = true, int timeLimitMs = 0)
    {
        QProcess client;
        client.setProcessEnvironment(clientEnvironment(action, withBus, timeLimitMs));
        client.start(QCoreApplication::applicationFilePath(), {});
        ClientRun run;
        // Far beyond any limit of the client's own: a run this long hangs.
        run.finished = client.waitForFinished(90000) && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
        if (!run.finished)
            client.kill();
        run.result = QString::fromUtf8(client.readAllStandardOutput()).trimmed();
        run.log = QString::fromUtf8(client.readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return run;
    }

    void verifyNothingSecretIn(const ClientRun &run, const QByteArray &key)
    {
        for (const QString &line : run.log) {
            QVERIFY2(!line.contains(kToken), qPrintable(line));
            QVERIFY2(!line.contains(QString::fromLatin1(key.toBase64())), qPrintable(line));
            QVERIFY2(!line.contains(QString::fromLatin1(key.toHex())), qPrintable(line));
        }
    }

private slots:
    void initTestCase()
    {
        useClientIdentity();
        for (const char *program : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool"})
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1 is missing (scripts/install-deps installs it)").arg(QLatin1String(program))));
        QVERIFY(m_keyring.startBus());
    }

    // Every case starts with a running, unlocked keyring without the client's key.
    void init()
    {
        clearAppData();
        m_keyring.stopKeyring();
        QVERIFY(m_keyring.startKeyring());
        m_keyring.clearKey();
        QVERIFY(m_keyring.storedKey().isEmpty());
    }

    void cleanupTestCase() { m_keyring.stopBus(); }

    // First sign-in on a machine with a keyring: the key is made in the keyring, and the
    // file form never appears.
    void keyLivesInTheKeyringAndTheSessionSurvivesARestart()
    {
        const ClientRun save = runClient(QStringLiteral("save"));
        QVERIFY(save.finished);
        QCOMPARE(save.result, QStringLiteral("saved"));
        const QByteArray key = m_keyring.storedKey();
        QCOMPARE(key.size(), 32);
        QVERIFY(!QFile::exists(keyFilePath()));
        QVERIFY(!contentsOf(preferencesPath()).contains(kToken.toUtf8()));

        // As at start-up: two loads at once, then another one later in the same run.
        const ClientRun load = runClient(QStringLiteral("load overlapping"));
        QVERIFY(load.finished);
        QCOMPARE(load.result, QStringLiteral("session ") + kToken);
        QCOMPARE(m_keyring.storedKey(), key);
        QVERIFY(!QFile::exists(keyFilePath()));
        for (const ClientRun *run : {&save, &load}) {
            QCOMPARE(run->linesWith(kNoKeyring), 0);
            QCOMPARE(run->linesWith(kLoadError), 0);
            verifyNothingSecretIn(*run, key);
        }
    }

    // A key file next to a keyring: what an earlier run without a keyring left, or a
    // copy from elsewhere. The stored session was made under the key that wins.
    void keyFileMeetsTheKeyring_data()
    {
        QTest::addColumn<bool>("inKeyring");
        QTest::addColumn<bool>("fileDiffers");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<bool>("fileStays");

        QTest::newRow("file only: moves into the keyring") << false << false << false << false;
        QTest::newRow("same key in both: the file goes") << true << false << false << false;
        QTest::newRow("another key in the file: the keyring's wins, the file stays") << true << true << false << true;
        // Nothing in the keyring to disagree with, and nothing withheld: the file serves.
        QTest::newRow("file only, keyring locked: the file's key serves and stays") << false << false << true << true;
    }

    void keyFileMeetsTheKeyring()
    {
        QFETCH(bool, inKeyring);
        QFETCH(bool, fileDiffers);
        QFETCH(bool, locked);
        QFETCH(bool, fileStays);

        const QByteArray key = key_file::generate();
        const QByteArray otherKey = key_file::generate();
        const QByteArray fileKey = fileDiffers ? otherKey : key;
        writeKeyFile(fileKey);
        if (inKeyring)
            QVERIFY(m_keyring.storeKey(key));
        storeSessionUnder(key);
        if (locked)
            QVERIFY(m_keyring.lockLoginCollection());

        for (int start = 0; start < 2; ++start) {
            const ClientRun load = runClient(QStringLiteral("load"));
            QVERIFY(load.finished);
            QCOMPARE(load.result, QStringLiteral("session ") + kToken);
            QCOMPARE(load.linesWith(kLoadError), 0);
            QCOMPARE(load.linesWith(kFileLeft), fileDiffers ? 1 : 0);
            QCOMPARE(load.linesWith(kFileKept), locked ? 1 : 0);
            verifyNothingSecretIn(load, key);
            verifyNothingSecretIn(load, otherKey);
            QCOMPARE(QFile::exists(keyFilePath()), fileStays);
            if (fileStays)
                QCOMPARE(contentsOf(keyFilePath()), fileKey);
        }
        // (secret-tool cannot read a locked keyring either.)
        QCOMPARE(m_keyring.storedKey(), locked ? QByteArray() : key);
    }

    // Where no keyring answers, the key file is kept as it always was, with one line per
    // run to say so; once a keyring answers, the key moves in and the session survives.
    void withoutAKeyringTheKeyStaysInItsFile_data()
    {
        QTest::addColumn<bool>("sessionBus");
        QTest::newRow("no session bus") << false;
        QTest::newRow("nobody owns the Secret Service") << true;
    }

    void withoutAKeyringTheKeyStaysInItsFile()
    {
        QFETCH(bool, sessionBus);
        m_keyring.stopKeyring();

        const ClientRun save = runClient(QStringLiteral("save"), sessionBus);
        QVERIFY(save.finished);
        QCOMPARE(save.result, QStringLiteral("saved"));
        QCOMPARE(save.linesWith(kNoKeyring), 1);
        const QByteArray fileKey = contentsOf(keyFilePath());
        QCOMPARE(fileKey.size(), 32);
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(keyFilePath()).constData(), &status), 0);
        QCOMPARE(status.st_mode & 07777, mode_t(0600));

        const ClientRun load = runClient(QStringLiteral("load overlapping"), sessionBus);
        QCOMPARE(load.result, QStringLiteral("session ") + kToken);
        QCOMPARE(load.linesWith(kNoKeyring), 1); // once per run, however often the key is asked for
        QCOMPARE(load.linesWith(kLoadError), 0);
        QCOMPARE(contentsOf(keyFilePath()), fileKey);

        QVERIFY(m_keyring.startKeyring());
        const ClientRun moved = runClient(QStringLiteral("load"));
        QCOMPARE(moved.result, QStringLiteral("session ") + kToken);
        QCOMPARE(moved.linesWith(kNoKeyring), 0);
        QVERIFY(!QFile::exists(keyFilePath()));
        QCOMPARE(m_keyring.storedKey(), fileKey);
        for (const ClientRun *run : {&save, &load, &moved})
            verifyNothingSecretIn(*run, fileKey);
    }

    // A keyring that holds the key but does not hand it over: no session for that run,
    // one line, no new key, nothing stored changed; the next start with the keyring
    // open again finds the session.
    void aKeyringThatWithholdsTheKeyChangesNothing_data()
    {
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("kind");
        QTest::newRow("locked") << true << QStringLiteral("the keyring is locked");
        QTest::newRow("not answering") << false << QStringLiteral("the keyring did not answer in time");
    }

    void aKeyringThatWithholdsTheKeyChangesNothing()
    {
        QFETCH(bool, locked);
        QFETCH(QString, kind);

        const ClientRun first = runClient(QStringLiteral("save"));
        QCOMPARE(first.result, QStringLiteral("saved"));
        const QByteArray key = m_keyring.storedKey();
        QCOMPARE(key.size(), 32);
        const QByteArray stored = contentsOf(preferencesPath());

        if (locked)
            QVERIFY(m_keyring.lockLoginCollection());
        else
            m_keyring.pauseKeyring();
        const ClientRun load = runClient(QStringLiteral("load"), true, 2000);
        QVERIFY(load.finished);
        QCOMPARE(load.result, QStringLiteral("no session"));
        QCOMPARE(load.linesWith(kLoadError), 1);
        QCOMPARE(load.log.filter(kLoadError).first(), QStringLiteral("korvessa.session: ") + kLoadError + kind);
        QCOMPARE(load.linesWith(kNoKeyring), 0);
        const ClientRun save = runClient(QStringLiteral("save"), true, 2000);
        QVERIFY(save.finished);
        QCOMPARE(save.result, QStringLiteral("refused: ") + kind);
        QCOMPARE(contentsOf(preferencesPath()), stored);
        QVERIFY(!QFile::exists(keyFilePath()));

        // Unlocked as a new login does it (the daemon started again with the password),
        // or simply answering again.
        if (locked) {
            m_keyring.stopKeyring();
            QVERIFY(m_keyring.startKeyring());
        } else {
            m_keyring.resumeKeyring();
        }
        QCOMPARE(m_keyring.storedKey(), key);
        const ClientRun later = runClient(QStringLiteral("load"));
        QCOMPARE(later.result, QStringLiteral("session ") + kToken);
        QCOMPARE(contentsOf(preferencesPath()), stored);
        for (const ClientRun *run : {&first, &load, &save, &later})
            verifyNothingSecretIn(*run, key);
    }

    // A sign-in while the keyring is locked: the session serves the run (its token goes
    // to the VPN service's client, the renewal is planned), nothing else is stored, and
    // the session is stored as soon as the keyring is unlocked.
    void aSessionThatCannotBeSavedServesTheRunAndIsSavedOnceTheKeyringOpens()
    {
        const ClientRun first = runClient(QStringLiteral("save"));
        QCOMPARE(first.result, QStringLiteral("saved"));
        const QByteArray key = m_keyring.storedKey();
        QVERIFY(QFile::remove(preferencesPath()));
        QVERIFY(m_keyring.lockLoginCollection());

        QProcess client;
        client.setProcessEnvironment(clientEnvironment(QStringLiteral("sign in"), true, 2000));
        client.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(client.waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += client.readAllStandardOutput()).contains("waiting\n"), 30000);
        QCOMPARE(out, QByteArray("signed in, token to the VPN service, renewal planned\nwaiting\n"));
        QVERIFY(!contentsOf(preferencesPath()).contains("keyAuthorizedAccount"));

        QVERIFY(m_keyring.unlockLoginCollection());
        QVERIFY(client.waitForFinished(30000));
        out += client.readAllStandardOutput();
        QCOMPARE(QString::fromUtf8(out).split(QLatin1Char('\n'), Qt::SkipEmptyParts).last(), QStringLiteral("saved"));
        QCOMPARE(m_keyring.storedKey(), key);
        const QStringList log = QString::fromUtf8(client.readAllStandardError()).split(QLatin1Char('\n'));
        QCOMPARE(log.filter(QStringLiteral("the session is kept for this run and saved once the keyring opens")).size(), 1);
        for (const QString &line : log)
            QVERIFY2(!line.contains(kToken), qPrintable(line));

        const ClientRun later = runClient(QStringLiteral("load"));
        QCOMPARE(later.result, QStringLiteral("session ") + kToken);
    }

    // Data kept under the keyring's key, and a run that cannot reach the keyring: no key
    // file is made (whatever it protected would be lost to the keyring's runs), the save
    // is refused, and the next run with the keyring finds the session.
    void noNewKeyWhileKeptDataNeedsAnUnreachableOne_data()
    {
        QTest::addColumn<bool>("sessionBus");
        QTest::newRow("no session bus") << false;
        QTest::newRow("nobody owns the Secret Service") << true;
    }

    void noNewKeyWhileKeptDataNeedsAnUnreachableOne()
    {
        QFETCH(bool, sessionBus);
        const ClientRun first = runClient(QStringLiteral("save"));
        QCOMPARE(first.result, QStringLiteral("saved"));
        const QByteArray key = m_keyring.storedKey();
        const QByteArray stored = contentsOf(preferencesPath());
        m_keyring.stopKeyring();

        const ClientRun load = runClient(QStringLiteral("load"), sessionBus);
        QCOMPARE(load.result, QStringLiteral("no session"));
        const ClientRun save = runClient(QStringLiteral("save"), sessionBus);
        QCOMPARE(save.result, QStringLiteral("refused: the data protection key is not reachable"));
        QVERIFY(!QFile::exists(keyFilePath()));
        QCOMPARE(contentsOf(preferencesPath()), stored);

        QVERIFY(m_keyring.startKeyring());
        const ClientRun later = runClient(QStringLiteral("load"));
        QCOMPARE(later.result, QStringLiteral("session ") + kToken);
        QCOMPARE(m_keyring.storedKey(), key);
        for (const ClientRun *run : {&load, &save, &later})
            verifyNothingSecretIn(*run, key);
    }

    // A key file left by an earlier run without a keyring, holding another key than the
    // keyring's, with the session made under it: the session is found, and the next save
    // puts it under the keyring's key.
    void dataUnderAnOlderKeyFileStaysReadable()
    {
        const QByteArray key = key_file::generate();
        const QByteArray fileKey = key_file::generate();
        QVERIFY(m_keyring.storeKey(key));
        writeKeyFile(fileKey);
        storeSessionUnder(fileKey);
        const ClientRun load = runClient(QStringLiteral("load then save"));
        QCOMPARE(load.result, QStringLiteral("session ") + kToken);
        const QString text = QJsonDocument::fromJson(contentsOf(preferencesPath()))
                                 .object()
                                 .value(QStringLiteral("korvessa.keyAuthorizedAccount"))
                                 .toString();
        QVERIFY(DataProtection::withKey(key).unprotectText(text).contains(kToken.toUtf8()));
    }

    // The key file appears whole or not at all: a run killed as it writes the new key
    // leaves no file, and the next run makes a good one.
    void aKeyFileIsWholeOrAbsent()
    {
        m_keyring.stopKeyring();
        QProcessEnvironment env = clientEnvironment(QStringLiteral("save"), false, 0);
        env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(KILL_ON_KEY_WRITE));
#ifdef __SANITIZE_ADDRESS__
        // In the sanitizer build the preloaded module comes before the ASan runtime, which
        // would refuse to start and exit normally instead of dying at the write.
        env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":verify_asan_link_order=0"));
#endif
        QProcess killed;
        killed.setProcessEnvironment(env);
        killed.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(killed.waitForFinished(30000));
        QCOMPARE(killed.exitStatus(), QProcess::CrashExit); // it died writing the key
        QVERIFY2(!QFile::exists(keyFilePath()) || contentsOf(keyFilePath()).size() == 32, contentsOf(keyFilePath()).toHex().constData());

        const ClientRun next = runClient(QStringLiteral("save"), false);
        QCOMPARE(next.result, QStringLiteral("saved"));
        QCOMPARE(contentsOf(keyFilePath()).size(), 32);
    }
};

// With KORVESSA_TEST_KEYRING_CLIENT set, the executable is the client's side of one test
// run: it loads the stored session ("load") or stores one ("save") as the program does,
// and prints the outcome on one line.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (const QString action = qEnvironmentVariable("KORVESSA_TEST_KEYRING_CLIENT"); !action.isEmpty()) {
        useClientIdentity();
        if (const int limit = qEnvironmentVariableIntValue("KORVESSA_TEST_KEYRING_LIMIT_MS"); limit > 0)
            DataProtectionKey::currentUser().setTimeLimit(std::chrono::milliseconds(limit));
        QTextStream out(stdout);
        SettingManager &manager = SettingManager::shared();
        const auto found = [&manager] {
            return manager.authorizedData ? QStringLiteral("session ") + manager.authorizedData->accessToken.value_or(QString())
                                          : QStringLiteral("no session");
        };
        if (action == QLatin1String("load")) {
            awaitTask(manager._getAuthorizedData());
            out << found() << Qt::endl;
        } else if (action == QLatin1String("load overlapping")) {
            QCoro::Task<> first = manager._getAuthorizedData();
            QCoro::Task<> second = manager._getAuthorizedData();
            awaitTask(std::move(first));
            awaitTask(std::move(second));
            const QString together = found();
            manager.authorizedData.reset();
            awaitTask(manager._getAuthorizedData());
            out << (found() == together ? together : QStringLiteral("%1, then %2").arg(together, found())) << Qt::endl;
        } else if (action == QLatin1String("load then save")) {
            awaitTask(manager._getAuthorizedData());
            awaitTask(manager._saveAuthorizedData());
            out << found() << Qt::endl;
        } else if (action == QLatin1String("sign in")) {
            // As after the code screen: the session taken over, then the keyring opens.
            useBackendAt(QStringLiteral("http://127.0.0.1:9"));
            awaitTask(GraphqlDataProvider::shared().initProvider());
            const bool taken = awaitTask(manager.didSignIn(AuthorizedData{kToken, QStringLiteral("r")}));
            if (taken && GraphqlDataProvider::shared().currentToken() == kToken && manager.renewTimer && manager.saveWaiting())
                out << "signed in, token to the VPN service, renewal planned" << Qt::endl;
            else
                out << "signed in: " << taken << Qt::endl;
            out << "waiting" << Qt::endl;
            QDeadlineTimer deadline(20000);
            while (manager.saveWaiting() && !deadline.hasExpired())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            out << (manager.saveWaiting() ? "not saved" : "saved") << Qt::endl;
        } else {
            manager.authorizedData = AuthorizedData{kToken, QStringLiteral("r")};
            try {
                awaitTask(manager._saveAuthorizedData());
                out << "saved" << Qt::endl;
            } catch (const ProtectionError &e) {
                out << "refused: " << e.what() << Qt::endl;
            }
        }
        return 0;
    }
    TestKeyring test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_keyring.moc"
