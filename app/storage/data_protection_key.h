#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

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
// that it has none and there is no key file. A later attempt, or the next run, tries again.
class DataProtectionKey : public QObject {
    Q_OBJECT
public:
    DataProtectionKey(QString keyFilePath, QString keyringService, QObject *parent = nullptr);

    // The key file data-protection.key in the application's data folder, the keyring
    // entry of the service "Korvessa VPN".
    static DataProtectionKey &currentUser();

    // The key (32 bytes). Throws ProtectionError when this attempt cannot settle it.
    QCoro::Task<QByteArray> key();

    // How long one attempt may wait for the session bus and the keyring, in all.
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }

    static constexpr const char *keyringEntry = "data-protection-key";

signals:
    // An attempt ended, with the key or without it.
    void attemptEnded();

private:
    QCoro::Task<QByteArray> settle();
    QCoro::Task<bool> keyringAnswers(QDeadlineTimer deadline);
    // Starts job and waits for it until deadline; throws when it has not finished by then.
    QCoro::Task<> runUntil(QKeychain::Job *job, QDeadlineTimer deadline);
    QCoro::Task<std::optional<QByteArray>> readFromKeyring(QDeadlineTimer deadline);
    QCoro::Task<> writeToKeyring(QByteArray key, QDeadlineTimer deadline);
    QCoro::Task<bool> keyringHoldsALockedEntry(QDeadlineTimer deadline);
    void removeKeyFile();
    void logOnce(bool &logged, const char *line);

    QString m_keyFilePath;
    QString m_service;
    std::chrono::milliseconds m_timeLimit{30000};
    std::optional<QByteArray> m_key;
    bool m_attempting = false;
    std::optional<std::string> m_lastFailure;
    bool m_loggedNoKeyring = false;
    bool m_loggedKeyFileDiffers = false;
    bool m_loggedKeyFileKept = false;
};
