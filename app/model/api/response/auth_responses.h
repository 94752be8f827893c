#pragma once

#include "model/api/request/auth_requests.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// Replies of the OAuth and account services. Listed members that are missing or null
// give none; a member of another type is a DecodingError; other members are ignored.
struct AuthRequestTokenResponse {
    std::optional<QString> token;
};

struct BasicResponse {
    std::optional<bool> success;
};

struct AuthVerifyOtpResponse {
    std::optional<bool> success;
    std::optional<QString> code;
    static AuthVerifyOtpResponse fromJson(const QJsonObject &json);
};

struct AuthRequestNewSessionResponse {
    std::optional<AuthSessionParam> sessionParams;
    std::optional<QString> url; // kept, not used
    static AuthRequestNewSessionResponse fromJson(const QJsonObject &json);
};
