#pragma once

#include "utils/controller.h"

#include <QCoroTask>

#include <optional>

// The sign-in screen's controller. Its fields stay empty until a sign-in.
class EntranceController : public Controller {
    Q_OBJECT
public:
    // The token the last e-mail attempt obtained; handed on to the code screen.
    std::optional<QString> otpToken;

    // None once a code has been sent, else the message to show.
    QCoro::Task<std::optional<QString>> signInWithEmail(QString email);
};
