/*
 * Decodes two sign-in replies with the strict json readers, so one listed member of the wrong type
 * fails the whole reply.
 */
#include "model/api/response/auth_responses.h"

#include "model/json_fields.h"

AuthVerifyOtpResponse AuthVerifyOtpResponse::fromJson(const QJsonObject &json)
{
    return {json::boolean(json, "AuthVerifyOtpResponse", "success"), json::text(json, "AuthVerifyOtpResponse", "code")};
}

AuthRequestNewSessionResponse AuthRequestNewSessionResponse::fromJson(const QJsonObject &json)
{
    // The nested object goes through AuthSessionParam::fromJson, whose DecodingError passes on
    // unchanged.
    return {json::record<AuthSessionParam>(json, "AuthRequestNewSessionResponse", "session_params"),
            json::text(json, "AuthRequestNewSessionResponse", "url")};
}
