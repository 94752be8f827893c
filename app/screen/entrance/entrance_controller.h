#pragma once

#include "ui/controller.h"

#include <QCoroTask>

#include <optional>

class DesktopOAuthSignIn;

// The sign-in screen's controller. Its fields stay empty until a sign-in.
class EntranceController : public Controller {
    Q_OBJECT
public:
    // The token the last e-mail attempt obtained; handed on to the code screen.
    std::optional<QString> otpToken;

    // The Google sign-in facility, set up at the first Google attempt.
    DesktopOAuthSignIn *googleSignIn = nullptr;

    // None once a code has been sent, else the message to show.
    QCoro::Task<std::optional<QString>> signInWithEmail(QString email);
    // None once the user is signed in with a Google account, else the message to show.
    QCoro::Task<std::optional<QString>> signInWithGoogle();

    // How a failure of the Google sign-in reads in the log and in the message.
    static QString googleFailureText(const std::exception &error);
};
