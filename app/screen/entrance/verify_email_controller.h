#pragma once

#include "ui/controller.h"

#include <QCoroTask>

#include <optional>

// The code screen's controller: checks the typed code and asks for a new one. The
// screen hands it the address and the request token when it opens.
class VerifyEmailController : public Controller {
    Q_OBJECT
public:
    std::optional<QString> inputEmail;
    std::optional<QString> inputToken;

    void prepare(const QString &email, const QString &token);
    // None once the user is signed in, else the message of the failure. Only a failure
    // of the account service is turned into a message; anything else is passed on.
    QCoro::Task<std::optional<QString>> verifyOtp(QString code);
    // None once a new code has been sent, else the message to show.
    QCoro::Task<std::optional<QString>> resendOtp();
};
