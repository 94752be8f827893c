#pragma once

#include "model/authorized_data.h"
#include "private_session_bus.h"
#include "storage/data_protection.h"
#include "storage/data_protection_key.h"
#include "storage/preferences_store.h"
#include "test_support.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

// The password of the test's keyrings, and the service name the client keeps its key under.
inline const QByteArray kPassword = "keyring-password";
inline const QString kService = QStringLiteral("Korvessa VPN");

// The client's files (useClientIdentity first).
inline QString keyFilePath()
{
    return appDataFolder() + QStringLiteral("/data-protection.key");
}

inline QString preferencesPath()
{
    return appDataFolder() + QStringLiteral("/preferences.json");
}

inline QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The preferences file an earlier run left: a session record with accessToken, protected
// under key.
inline void storeSessionUnder(const QByteArray &key, const QString &accessToken)
{
    const QByteArray record = QJsonDocument(AuthorizedData{accessToken, QStringLiteral("r")}.toJson()).toJson(QJsonDocument::Compact);
    QJsonObject file;
    file.insert(QLatin1String(PreferencesStore::kKeyPrefix) + QStringLiteral("keyAuthorizedAccount"),
                DataProtection::withKey(key).protectText(record));
    QDir().mkpath(appDataFolder());
    QFile out(preferencesPath());
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(QJsonDocument(file).toJson());
}

// The bus and the keyring end with the test, even when it crashes.
inline void endWithThisProcess()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// A session bus of our own (its lack of service files keeps D-Bus activation from
// starting gnome-keyring behind the test's back), and a gnome-keyring on it with a home
// of its own.
class PrivateKeyring {
public:
    // withPrompter: the bus starts gcr's prompter (gcr-prompter, on the display) when the
    // keyring first asks the user something, as a desktop's bus does; without it every
    // prompt fails at once.
    bool startBus(bool withPrompter = false)
    {
        if (withPrompter)
            m_bus.addActivatable(QStringLiteral("org.gnome.keyring.SystemPrompter"), QStringLiteral("/usr/libexec/gcr-prompter"));
        if (!m_dir.isValid() || !m_bus.start())
            return false;
        m_address = m_bus.address();
        m_connection = m_bus.connection();
        return true;
    }

    // Started with --unlock, as a login does: the login collection (the default one) is
    // made on the first start and unlocked with the password on every start. Without it,
    // as after a login that did not unlock it, a keyring home without collections stays
    // without them until a program asks for one.
    bool startKeyring(bool unlock = true)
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
        QStringList arguments{QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
        if (unlock)
            arguments << QStringLiteral("--unlock");
        m_keyring.start(QStringLiteral("gnome-keyring-daemon"), arguments);
        if (!m_keyring.waitForStarted())
            return false;
        if (unlock)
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

    // Every collection goes, as on a machine whose keyring was never used.
    void removeKeyrings()
    {
        stopKeyring();
        QDir(m_dir.filePath(QStringLiteral("keyring-home/data/keyrings"))).removeRecursively();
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
