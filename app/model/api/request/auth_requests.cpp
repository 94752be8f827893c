/*
 * Writes the sign-in requests and session parameters as JSON objects, and reads the session
 * parameters back with the strict json helpers.
 */
#include "model/api/request/auth_requests.h"

#include "model/json_fields.h"

AuthSessionParam AuthSessionParam::fromJson(const QJsonObject &json)
{
    // The record name serves only the error text, as in: AuthSessionParam: "state" is not a text.
    return {json::text(json, "AuthSessionParam", "state")};
}

QJsonObject AuthSessionParam::toJson() const
{
    return {{QStringLiteral("state"), json::orNull(state)}};
}

QJsonObject AuthRequestOtpRequest::toJson() const
{
    return {{QStringLiteral("email"), json::orNull(email)}, {QStringLiteral("token"), json::orNull(token)}};
}

QJsonObject AuthVerifyOtpRequest::toJson() const
{
    return {{QStringLiteral("email"), json::orNull(email)}, {QStringLiteral("otp"), json::orNull(otp)}};
}

QJsonObject AuthCallbackRequest::toJson() const
{
    QJsonObject out;
    // Tests presence, not content: a code that is set but empty is still written.
    if (code)
        out.insert(QStringLiteral("code"), *code);
    if (accessToken)
        out.insert(QStringLiteral("access_token"), *accessToken);
    out.insert(QStringLiteral("session_params"), json::recordOrNull(sessionParams));
    return out;
}
