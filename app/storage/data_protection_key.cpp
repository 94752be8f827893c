#include "storage/data_protection_key.h"

#include "storage/data_protection.h"
#include "storage/path_provider.h"
#include "storage/preferences_store.h"

#include <QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QJsonValue>
#include <QLoggingCategory>
#include <QMap>
#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <algorithm>

Q_LOGGING_CATEGORY(lcProtection, "korvessa.protection")

namespace {
constexpr auto kSecretService = "org.freedesktop.secrets";
constexpr qsizetype kKeyBytes = 32;

std::chrono::milliseconds remaining(const QDeadlineTimer &deadline)
{
    return std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime()));
}

// The bus's answer to a call, an error reply among them (a call that times out ends in one).
QCoro::Task<QDBusMessage> answerTo(QDBusPendingCall call)
{
    QDBusPendingCallWatcher watcher(call);
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

ProtectionError keyringFailure(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser: return ProtectionError("the keyring refused access to the data protection key");
    case QKeychain::NoBackendAvailable: return ProtectionError("no keyring backend is available");
    default: return ProtectionError("the keyring failed");
    }
}
} // namespace

DataProtectionKey::DataProtectionKey(QString keyFilePath, QString keyringService, QObject *parent)
    : QObject(parent), m_keyFilePath(std::move(keyFilePath)), m_service(std::move(keyringService))
{}

DataProtectionKey &DataProtectionKey::currentUser()
{
    static auto *key = new DataProtectionKey(PathProvider::applicationSupportDirectory() + QStringLiteral("/data-protection.key"),
                                             QStringLiteral("Korvessa VPN"));
    return *key;
}

QCoro::Task<QByteArray> DataProtectionKey::key()
{
    if (m_attempting) {
        // The start-up loads the session twice at once: one attempt serves both.
        auto ending = qCoro(this, &DataProtectionKey::attemptEnded);
        co_await ending;
        if (!m_key)
            throw ProtectionError(m_lastFailure.value_or("the data protection key is not available"));
    }
    if (m_key) {
        // A copy: QCoro's co_return moves from an lvalue it is given.
        QByteArray key = *m_key;
        co_return key;
    }

    m_attempting = true;
    try {
        QCoro::Task<QByteArray> settling = settle();
        QByteArray settled = co_await settling;
        m_key = std::move(settled);
    } catch (const std::exception &e) {
        m_lastFailure = e.what();
        m_attempting = false;
        emit attemptEnded();
        throw ProtectionError(e.what());
    }
    m_attempting = false;
    emit attemptEnded();
    QByteArray key = *m_key;
    co_return key;
}

QCoro::Task<QByteArray> DataProtectionKey::settle()
{
    const QDeadlineTimer deadline(m_timeLimit);
    QCoro::Task<bool> asking = keyringAnswers(deadline);
    const bool answers = co_await asking;
    if (!answers) {
        logOnce(m_loggedNoKeyring, "data protection - no keyring answers; the key stays in its file");
        // What is kept was protected under a key this run cannot reach (the keyring's): a
        // new key would leave it unreadable, and whatever it protected next unreadable
        // to the keyring's key.
        if (!key_file::read(m_keyFilePath) && !protectedPreferences().isEmpty()) {
            logOnce(m_loggedUnreachable, "data protection - the key of the kept data is not reachable; no new key is made");
            throw ProtectionError("the data protection key is not reachable");
        }
        co_return key_file::readOrCreate(m_keyFilePath);
    }

    QCoro::Task<std::optional<QByteArray>> reading = readFromKeyring(deadline);
    const std::optional<QByteArray> kept = co_await reading;
    const std::optional<QByteArray> inFile = key_file::read(m_keyFilePath);
    if (kept) {
        if (kept->size() != kKeyBytes)
            throw ProtectionError("the data protection key in the keyring is damaged");
        if (inFile == kept) {
            removeKeyFile();
        } else if (inFile) {
            logOnce(m_loggedKeyFileDiffers,
                    "data protection - the key file holds another key than the keyring; the keyring's is used, the file is left");
            // Data kept under the file's key stays readable; what is saved next goes
            // under the keyring's.
            m_olderKeys = {*inFile};
        }
        co_return *kept;
    }

    // The keyring has no key: the file's moves in, or a new one is made. The file goes
    // only once the keyring is seen to hold its key.
    if (inFile && inFile->size() != kKeyBytes)
        throw ProtectionError("the data protection key is damaged");
    if (!inFile) {
        // Every place a key can be answered, and none holds one: what was protected under
        // the lost key can never be read again. It goes before a new key is made.
        const QStringList orphaned = protectedPreferences();
        if (!orphaned.isEmpty()) {
            qCInfo(lcProtection) << "data protection - the key of the kept data is gone; the data it protected is removed";
            for (const QString &name : orphaned) {
                QCoro::Task<bool> removing = PreferencesStore::shared().remove(name);
                co_await removing;
            }
        }
    }
    const QByteArray key = inFile ? *inFile : key_file::generate();
    try {
        QCoro::Task<> writing = writeToKeyring(key, deadline);
        co_await writing;
        QCoro::Task<std::optional<QByteArray>> confirming = readFromKeyring(deadline);
        const std::optional<QByteArray> readBack = co_await confirming;
        if (readBack != key)
            throw ProtectionError("the keyring did not keep the data protection key");
    } catch (const ProtectionError &) {
        if (!inFile)
            throw;
        // The file's key is still good, and the keyring has none to disagree with.
        logOnce(m_loggedKeyFileKept, "data protection - the keyring did not take the key; it stays in its file for now");
        co_return key;
    }
    if (inFile)
        removeKeyFile();
    co_return key;
}

QCoro::Task<bool> DataProtectionKey::keyringAnswers(QDeadlineTimer deadline)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        co_return false;
    const auto busCall = [](const char *method) {
        return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                              QStringLiteral("org.freedesktop.DBus"), QLatin1String(method));
    };
    QDBusMessage owned = busCall("NameHasOwner");
    owned << QString::fromLatin1(kSecretService);
    const QDBusPendingCall asking = bus.asyncCall(owned, int(remaining(deadline).count()));
    QDBusMessage reply = co_await answerTo(asking);
    if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool())
        co_return true;

    // Not running: the bus may know how to start it (D-Bus activation).
    if (reply.type() == QDBusMessage::ReplyMessage) {
        QDBusMessage start = busCall("StartServiceByName");
        start << QString::fromLatin1(kSecretService) << 0u;
        const QDBusPendingCall starting = bus.asyncCall(start, int(remaining(deadline).count()));
        reply = co_await answerTo(starting);
        if (reply.type() == QDBusMessage::ReplyMessage)
            co_return true;
        const QString error = reply.errorName();
        if (error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")
            || error.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
            co_return false;
    }
    const QString error = reply.errorName();
    if (error == QLatin1String("org.freedesktop.DBus.Error.NoReply") || error == QLatin1String("org.freedesktop.DBus.Error.Timeout")
        || error == QLatin1String("org.freedesktop.DBus.Error.TimedOut"))
        throw ProtectionError("the keyring did not answer in time");
    throw ProtectionError("the session bus did not reach the keyring");
}

// What Qt Keychain (its libsecret back end) reports, as seen with gnome-keyring 42:
//   key kept                       NoError
//   no such entry                  EntryNotFound
//   collection locked              EntryNotFound on a read (the unlock prompt fails or is
//                                  dismissed), AccessDenied on a write
//   no bus, nobody owns the name   OtherError (hence the bus is asked first, keyringAnswers)
//   keyring stopped (not exited)   nothing, for as long as D-Bus waits
//
// Keychain jobs cannot be cancelled, and deleting one that is under way would leave the
// keyring's late answer to a deleted job. So a job deletes itself when it ends, and an
// attempt that stops waiting for it just stops listening: its late answer changes nothing.
QCoro::Task<> DataProtectionKey::runUntil(QKeychain::Job *job, QDeadlineTimer deadline)
{
    job->setAutoDelete(true);
    QPointer<QKeychain::Job> guard(job);
    QCoro::Task<std::optional<QKeychain::Job *>> ending = qCoro(job, &QKeychain::Job::finished, remaining(deadline));
    // Qt Keychain does not tell when the keyring asks the user; a request that keeps it
    // busy this long is taken for one.
    QTimer asking;
    asking.setSingleShot(true);
    connect(&asking, &QTimer::timeout, this, [this] { setWaitingForKeyring(true); });
    asking.start(keyringWaitAfter);
    job->start();
    const std::optional<QKeychain::Job *> ended = co_await ending;
    asking.stop();
    setWaitingForKeyring(false);
    // The job deletes itself later in this turn of the event loop: its caller reads it
    // at once, before waiting for anything else.
    if (!ended || !guard)
        throw ProtectionError("the keyring did not answer in time");
}

QCoro::Task<std::optional<QByteArray>> DataProtectionKey::readFromKeyring(QDeadlineTimer deadline)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service);
    job->setKey(QLatin1String(keyringEntry));
    QCoro::Task<> running = runUntil(job, deadline);
    co_await running;
    switch (job->error()) {
    case QKeychain::NoError: co_return job->binaryData();
    case QKeychain::EntryNotFound: {
        // A locked keyring answers a lookup as if it had no such entry.
        QCoro::Task<bool> searching = keyringHoldsALockedEntry(deadline);
        const bool locked = co_await searching;
        if (locked)
            throw ProtectionError("the keyring is locked");
        co_return std::nullopt;
    }
    default: throw keyringFailure(job->error());
    }
}

QCoro::Task<> DataProtectionKey::writeToKeyring(QByteArray key, QDeadlineTimer deadline)
{
    auto *job = new QKeychain::WritePasswordJob(m_service);
    job->setKey(QLatin1String(keyringEntry));
    job->setBinaryData(key);
    QCoro::Task<> running = runUntil(job, deadline);
    co_await running;
    if (job->error() != QKeychain::NoError)
        throw keyringFailure(job->error());
}

QCoro::Task<bool> DataProtectionKey::keyringHoldsALockedEntry(QDeadlineTimer deadline)
{
    static const QMetaType registered = qDBusRegisterMetaType<QMap<QString, QString>>();
    Q_UNUSED(registered);
    // The attributes Qt Keychain gives its entries.
    const QMap<QString, QString> attributes{{QStringLiteral("xdg:schema"), QStringLiteral("org.qt.keychain")},
                                            {QStringLiteral("user"), QLatin1String(keyringEntry)},
                                            {QStringLiteral("server"), m_service}};
    QDBusMessage search = QDBusMessage::createMethodCall(QLatin1String(kSecretService), QStringLiteral("/org/freedesktop/secrets"),
                                                         QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(attributes);
    const QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(search, int(remaining(deadline).count()));
    const QDBusMessage reply = co_await answerTo(pending);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        throw ProtectionError("the keyring failed");
    co_return !qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().at(1)).isEmpty();
}

void DataProtectionKey::followKeyring()
{
    if (m_following)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    m_following = true;
    auto *watcher = new QDBusServiceWatcher(QLatin1String(kSecretService), bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, &DataProtectionKey::onKeyringChanged);
    // gnome-keyring and KWallet say so when a collection is locked or unlocked.
    bus.connect(QLatin1String(kSecretService), QStringLiteral("/org/freedesktop/secrets"), QStringLiteral("org.freedesktop.Secret.Service"),
                QStringLiteral("CollectionChanged"), this, SLOT(onKeyringChanged()));
}

void DataProtectionKey::onKeyringChanged()
{
    emit keyringChanged();
}

QStringList DataProtectionKey::protectedPreferences() const
{
    QStringList found;
    PreferencesStore &store = PreferencesStore::shared();
    for (const QString &name : store.keys()) {
        const QJsonValue value = store.value(name);
        if (value.isString() && DataProtection::looksProtected(value.toString()))
            found << name;
    }
    return found;
}

void DataProtectionKey::removeKeyFile()
{
    if (!QFile::remove(m_keyFilePath))
        qCWarning(lcProtection) << "data protection - the key file, now in the keyring, could not be removed";
}

void DataProtectionKey::setWaitingForKeyring(bool waiting)
{
    if (m_waitingForKeyring == waiting)
        return;
    m_waitingForKeyring = waiting;
    qCDebug(lcProtection) << (waiting ? "data protection - the keyring keeps the request waiting (it may be asking the user)"
                                      : "data protection - the keyring answered, or the wait for it ended");
    emit waitingForKeyringChanged(waiting);
}

void DataProtectionKey::logOnce(bool &logged, const char *line)
{
    if (logged)
        return;
    logged = true;
    qCInfo(lcProtection).noquote() << line;
}
