#pragma once

#include "model/decoding_error.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

// The session record: the access token the VPN service accepts and the renewal token.
// A record with neither token is still a session.
struct AuthorizedData {
    std::optional<QString> accessToken; // "access_token"
    std::optional<QString> renewalToken; // "renewal_token"

    // Throws DecodingError for a non-object or a token member that is neither text nor null.
    static AuthorizedData fromJson(const QJsonValue &json);
    // Both members, absent tokens as null.
    QJsonObject toJson() const;

    bool operator==(const AuthorizedData &) const = default;
};
