// The data-protection key in the desktop keyring, against a real gnome-keyring on a
// private session bus of this test's own. The client's side runs in a new process each
// time (this executable again, see main), as a real start of the program would.

#include "app/backend_config.h"
#include "private_session_bus.h"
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
const QString kService = QStringLiteral("Korvessa VPN");
const QString kLoadError = QStringLiteral("_getAuthorizedData - error = ");
const QString kNoKeyring = QStringLiteral("data protection - no keyring answers; the key stays in its file");
const QString kFileLeft = QStringLiteral("the key file holds another key than the keyring");
const QString kFileKept = QStringLiteral("the keyring did not take the key; it stays in its file for now");
const QByteArray kPassword = "keyring-password";

QString keyFilePath()
{
    return appDataFolder() + QStringLiteral("/data-protection.key");
}

QString preferencesPath()
{
    return appDataFolder() + QStringLiteral("/preferences.json");
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What one run of the client printed and logged.
struct ClientRun {
    bool finished = false;
    QString result; // its one line on standard output
    QStringList log; // its standard error, line by line

    int linesWith(const QString &needle) const { return int(log.filter(needle).size()); }
};

// The bus and the keyring end with the test, even when it crashes.
void endWithThisProcess()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// A session bus of our own (its lack of service files keeps D-Bus activation from
// starting gnome-keyring behind the test's back), and a gnome-keyring on it with a home
// of its own.
class PrivateKeyring {
public:
    bool startBus()
    {
        if (!m_dir.isValid() || !m_bus.start())
            return false;
        m_address = m_bus.address();
        m_connection = m_bus.connection();
        return true;
    }

    // Started with --unlock, as a login does: the login collection (the default one) is
    // made on the first start and unlocked with the password on every start.
    bool startKeyring()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString home = m_dir.filePath(QStringLiteral("keyring-home"));
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_keyring.setProcessEnvironment(env);
        m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_keyring.setChildProcessModifier(endWithThisProcess);
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"),
                        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        if (!m_keyring.waitForStarted())
            return false;
        m_keyring.write(kPassword);
        m_keyring.closeWriteChannel();
        QDeadlineTimer deadline(10000);
        while (!m_connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")) && !deadline.hasExpired())
            QTest::qWait(20);
        return m_connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
    }

    void stopKeyring()
    {
        if (m_keyring.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_keyring.processId()), SIGCONT);
        m_keyring.terminate();
        if (!m_keyring.waitForFinished(10000)) {
            m_keyring.kill();
            m_keyring.waitForFinished();
        }
        QDeadlineTimer deadline(10000);
        while (m_connection.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")) && !deadline.hasExpired())
            QTest::qWait(20);
    }

    void pauseKeyring() { ::kill(pid_t(m_keyring.processId()), SIGSTOP); }
    void resumeKeyring() { ::kill(pid_t(m_keyring.processId()), SIGCONT); }

    // As a screen locker does, through the Secret Service itself.
    bool lockLoginCollection()
    {
        QDBusMessage lock =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                           QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        lock << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
        const QDBusMessage reply = m_connection.call(lock);
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    // As a screen unlock does: the login password opens the collection again, with no
    // prompt, through gnome-keyring's own interface for it.
    bool unlockLoginCollection()
    {
        QDBusMessage open =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                                           QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("OpenSession"));
        open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
        const QDBusMessage opened = m_connection.call(open);
        if (opened.type() != QDBusMessage::ReplyMessage || opened.arguments().size() != 2)
            return false;
        const QDBusObjectPath session = opened.arguments().at(1).value<QDBusObjectPath>();
        QDBusMessage unlock = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"), QStringLiteral("UnlockWithMasterPassword"));
        QDBusArgument secret;
        secret.beginStructure();
        secret << session << QByteArray() << kPassword << QStringLiteral("text/plain");
        secret.endStructure();
        unlock << QVariant::fromValue(QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login")))
               << QVariant::fromValue(secret);
        return m_connection.call(unlock).type() == QDBusMessage::ReplyMessage;
    }

    void stopBus()
    {
        stopKeyring();
        m_bus.stop();
    }

    QString address() const { return m_address; }
    QString scratch(const QString &name) const { return m_dir.filePath(name); }

    // secret-tool, an independent reader and writer of the keyring, on our bus.
    QByteArray secretTool(const QStringList &arguments, const QByteArray &input = {}, int *exitCode = nullptr) const
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("secret-tool"), arguments);
        tool.write(input);
        tool.closeWriteChannel();
        if (!tool.waitForFinished(30000))
            tool.kill();
        if (exitCode)
            *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
        return tool.readAllStandardOutput();
    }

    static QStringList entryAttributes()
    {
        return {QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain"),
                QStringLiteral("user"),       QLatin1String(DataProtectionKey::keyringEntry),
                QStringLiteral("server"),     kService};
    }

    // The key the keyring holds for the client, or empty.
    QByteArray storedKey() const
    {
        return QByteArray::fromBase64(secretTool(QStringList{QStringLiteral("lookup")} + entryAttributes()).trimmed());
    }

    // The entry as Qt Keychain writes it (binary data is kept as Base64 text).
    bool storeKey(const QByteArray &key) const
    {
        int code = -1;
        secretTool(QStringList{QStringLiteral("store"), QStringLiteral("--label=") + kService} + entryAttributes()
                       + QStringList{QStringLiteral("type"), QStringLiteral("base64")},
                   key.toBase64(), &code);
        return code == 0;
    }

    void clearKey() const { secretTool(QStringList{QStringLiteral("clear")} + entryAttributes()); }

private:
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/korvessa-keyring-XXXXXX")};
    PrivateSessionBus m_bus;
    QProcess m_keyring;
    QString m_address;
    QDBusConnection m_connection{QString()};
};

// The preferences file an earlier run left: the session record protected under key.
void storeSessionUnder(const QByteArray &key)
{
    const QByteArray record = QJsonDocument(AuthorizedData{kToken, QStringLiteral("r")}.toJson()).toJson(QJsonDocument::Compact);
    QJsonObject file;
    file.insert(QLatin1String(PreferencesStore::kKeyPrefix) + QStringLiteral("keyAuthorizedAccount"),
                DataProtection::withKey(key).protectText(record));
    QDir().mkpath(appDataFolder());
    QFile out(preferencesPath());
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(QJsonDocument(file).toJson());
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
