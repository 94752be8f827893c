#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace QKeychain {
class Job;
}

// Where the current user's data-protection key is kept: in the desktop keyring (the
// Secret Service, through Qt Keychain) whenever one answers on the session bus, and in
// a file only the user can read (mode 0600) where none does. A key file left from a run
// without a keyring moves into the keyring the first time one answers.
//
// The key is settled once per process and then kept in memory. A keyring that may hold
// the key but does not hand it over (locked, refusing, too slow) fails that attempt and
// is never a reason to make a new key: a new key is made only when the keyring answers
// that it has none and there is no key file, or, where no keyring answers, when there is
// no key file and nothing protected is kept (data made under a key kept in a keyring that
// does not answer now must stay readable for the run that reaches it). A later attempt,
// or the next run, tries again.
class DataProtectionKey : public QObject {
    Q_OBJECT
public:
    DataProtectionKey(QString keyFilePath, QString keyringService, QObject *parent = nullptr);

    // The key file data-protection.key in the application's data folder, the keyring
    // entry of the service "Korvessa VPN".
    static DataProtectionKey &currentUser();

    // The key (32 bytes). Throws ProtectionError when this attempt cannot settle it.
    QCoro::Task<QByteArray> key();

    // Keys that data may still be kept under, besides key(): a key file that differs from
    // the keyring's key. Known once key() has succeeded.
    QList<QByteArray> olderKeys() const { return m_olderKeys; }

    // How long one attempt may wait for the session bus and the keyring, in all.
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }
    std::chrono::milliseconds timeLimit() const { return m_timeLimit; }

    // The keyring has kept a request waiting for a second or more: as a rule it is asking
    // the user (the password of a new keyring, an unlock), in a window of its own.
    bool isWaitingForKeyring() const { return m_waitingForKeyring; }
    static constexpr std::chrono::milliseconds keyringWaitAfter{1000};

    // From now on, says when the keyring may have something new to say (keyringChanged):
    // a keyring comes onto the session bus, or one of its collections is locked or
    // unlocked. Without a session bus there is nothing to follow.
    void followKeyring();

    static constexpr const char *keyringEntry = "data-protection-key";

signals:
    // An attempt ended, with the key or without it.
    void attemptEnded();
    // See followKeyring.
    void keyringChanged();
    void waitingForKeyringChanged(bool waiting);

private slots:
    void onKeyringChanged();

private:
    QCoro::Task<QByteArray> settle();
    QCoro::Task<bool> keyringAnswers(QDeadlineTimer deadline);
    // Starts job and waits for it until deadline; throws when it has not finished by then.
    QCoro::Task<> runUntil(QKeychain::Job *job, QDeadlineTimer deadline);
    QCoro::Task<std::optional<QByteArray>> readFromKeyring(QDeadlineTimer deadline);
    QCoro::Task<> writeToKeyring(QByteArray key, QDeadlineTimer deadline);
    QCoro::Task<bool> keyringHoldsALockedEntry(QDeadlineTimer deadline);
    void removeKeyFile();
    // The preferences that hold protected data (see DataProtection::looksProtected).
    QStringList protectedPreferences() const;
    void logOnce(bool &logged, const char *line);
    void setWaitingForKeyring(bool waiting);

    QString m_keyFilePath;
    QString m_service;
    std::chrono::milliseconds m_timeLimit{30000};
    std::optional<QByteArray> m_key;
    QList<QByteArray> m_olderKeys;
    bool m_following = false;
    bool m_attempting = false;
    bool m_waitingForKeyring = false;
    std::optional<std::string> m_lastFailure;
    bool m_loggedNoKeyring = false;
    bool m_loggedKeyFileDiffers = false;
    bool m_loggedKeyFileKept = false;
    bool m_loggedUnreachable = false;
};
