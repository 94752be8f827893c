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

    QCoro::Task<> prepare();

    QCoro::Task<> _getAuthorizedData();
    // Throws when the record cannot be protected.
    QCoro::Task<> _saveAuthorizedData();
    QCoro::Task<> _saveAuthorizedEmail(QString email);
    QCoro::Task<std::optional<QString>> getAuthorizedEmail();
    QCoro::Task<std::optional<QString>> getAuthorizedAccessToken();

private:
    SettingManager() = default;
};
