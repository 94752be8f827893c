#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QStringList>

#include <optional>

// What Google's token endpoint hands out; only the access token is used.
struct GoogleCredentials {
    QString accessToken;
    std::optional<QString> refreshToken;
    QStringList scopes;
    std::optional<QString> tokenType;
    std::optional<QString> idToken;
    std::optional<QDateTime> expiry; // UTC

    // The token endpoint's answer: "scope" is a text split at blanks, "expires_in" a
    // number of seconds from now (or an ISO-8601 time). Throws DecodingError when
    // "access_token" or "scope" is missing or a member has the wrong type.
    static GoogleCredentials fromTokenAnswer(const QJsonObject &answer, const QDateTime &nowUtc);

    // The kept form: "scope" a list, "expires_in" the expiry as ISO-8601 text.
    QJsonObject toJson() const;
    static GoogleCredentials fromJson(const QJsonObject &json);
};
