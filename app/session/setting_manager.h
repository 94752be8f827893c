#pragma once

#include "model/authorized_data.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <optional>

// The session: the stored record, the e-mail address of the last e-mail sign-in and the
// start flag of the root route.
class SettingManager : public QObject {
    Q_OBJECT
public:
    static constexpr const char *keyAuthorizedAccount = "keyAuthorizedAccount";
    static constexpr const char *keyAuthorizedEmail = "keyAuthorizedEmail";
    static constexpr const char *keyCurrentConnectedElapsedTime = "keyCurrentConnectedElapsedTime";

    static SettingManager &shared();

    // Set exactly while a session is held.
    std::optional<AuthorizedData> authorizedData;
    bool isAppStarted = false;
    QPointer<QTimer> renewTimer;

    static constexpr int renewalPeriodSeconds = 900;

    // Loads the stored session and, when there is one, renews it (not awaited) and starts
    // the periodic renewal. While the stored session is held (below), it first waits.
    QCoro::Task<> prepare();

    // The start-up draws the window before it reads the stored session, whose key may be
    // in a locked keyring that asks for its password: a prompt then comes after the
    // window, never before it. Between hold and release every prepare() waits, so that
    // the splash's and the start-up's reads still go together and ask the keyring once.
    void holdStoredSession();
    void releaseStoredSession();
    // Whether the start-up has read the stored session and built the clients that carry
    // its token; the splash stays until then. True when nothing is held.
    bool isSessionSettled() const { return m_sessionSettled; }
    void markSessionSettled();
    void startRenewAuthorizationTimer();
    void stopRenewAuthorizationTimer();
    // Never fails; a failure is logged and the session stays as it was.
    QCoro::Task<> renewAuthorization();
    // True when the new session was taken over.
    QCoro::Task<bool> didSignIn(AuthorizedData data, std::optional<QString> email = std::nullopt);
    QCoro::Task<> logout();
    QCoro::Task<> cleanUp();
    // Tests shorten the renewal period; the program keeps 900 seconds.
    void setRenewalPeriodForTesting(int ms) { m_renewalPeriodMs = ms; }

    QCoro::Task<> _getAuthorizedData();
    // Throws when the record cannot be protected.
    QCoro::Task<> _saveAuthorizedData();
    // The session is held but not stored: its save failed for want of the key (a locked
    // keyring, say). It is saved once the keyring may have opened, or at the next renewal.
    bool saveWaiting() const { return m_saveWaiting; }
    QCoro::Task<> _saveAuthorizedEmail(QString email);
    QCoro::Task<std::optional<QString>> getAuthorizedEmail();
    QCoro::Task<std::optional<QString>> getAuthorizedAccessToken();

signals:
    void storedSessionReleased();
    void sessionSettled();
    // A session was taken up (loaded, signed in) or let go.
    void sessionChanged();
    // The session was let go: whatever belongs to it (the tunnel) ends too.
    void signedOut();

private:
    SettingManager() = default;
    // Saves the session; a save that fails for want of the key waits for the keyring.
    QCoro::Task<> _saveOrWait();
    void _waitForKeyring();
    // Changes with every sign-in and sign-out, so that a renewal answer that arrives
    // afterwards cannot bring back or overwrite a session.
    quint64 m_sessionGeneration = 0;
    int m_renewalPeriodMs = renewalPeriodSeconds * 1000;
    bool m_saveWaiting = false;
    bool m_followingKeyring = false;
    bool m_storedSessionHeld = false;
    bool m_sessionSettled = true;
};
