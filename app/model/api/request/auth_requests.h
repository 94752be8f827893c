#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// The session parameters issued with a new sign-in session: {"state": ...}.
struct AuthSessionParam {
    std::optional<QString> state;

    static AuthSessionParam fromJson(const QJsonObject &json);
    QJsonObject toJson() const; // "state", null when absent
};

// {"email", "token"}: asks for a code to be e-mailed; absent members are written as null.
struct AuthRequestOtpRequest {
    std::optional<QString> email;
    std::optional<QString> token;
    QJsonObject toJson() const;
};

// {"email", "otp"}: the code the user typed; absent members are written as null.
struct AuthVerifyOtpRequest {
    std::optional<QString> email;
    std::optional<QString> otp;
    QJsonObject toJson() const;
};

// {"code" | "access_token", "session_params"}: "code" and "access_token" are left out
// when absent, "session_params" is written as null.
struct AuthCallbackRequest {
    std::optional<QString> code;
    std::optional<QString> accessToken;
    std::optional<AuthSessionParam> sessionParams;
    QJsonObject toJson() const;
};
