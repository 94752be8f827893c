/*
 * Converts Google credentials between three forms: the token endpoint's answer, the structure in
 * memory and the stored JSON. The two JSON forms share member names but differ in "scope" and
 * "expires_in", so fromJson reads what toJson wrote and not an endpoint's answer. Errors surface
 * as DecodingError naming the record and the member.
 */
#include "service/google/google_credentials.h"

#include "model/json_fields.h"

#include <QJsonArray>

#include <cmath>

namespace {
constexpr const char *kRecord = "GoogleCredentials";

QString requiredText(const QJsonObject &o, const char *member)
{
    const std::optional<QString> value = json::text(o, kRecord, member);
    if (!value)
        throw DecodingError(std::string(kRecord) + ": \"" + member + "\" is missing");
    return *value;
}

std::optional<QDateTime> isoTime(const QString &text)
{
    // A time with an offset is converted: 12:00+02:00 becomes 10:00 UTC.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        throw DecodingError(std::string(kRecord) + ": \"expires_in\" is not an ISO-8601 time");
    return time.toUTC();
}

void putOptional(QJsonObject &o, const char *member, const std::optional<QString> &value)
{
    // An absent value is written as JSON null, so the member is present in the stored object
    // either way.
    o.insert(QLatin1String(member), value ? QJsonValue(*value) : QJsonValue());
}
} // namespace

GoogleCredentials GoogleCredentials::fromTokenAnswer(const QJsonObject &answer, const QDateTime &nowUtc)
{
    GoogleCredentials c;
    c.accessToken = requiredText(answer, "access_token");
    // Skipping empty parts means doubled blanks do not produce empty scopes.
    c.scopes = requiredText(answer, "scope").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    c.refreshToken = json::text(answer, kRecord, "refresh_token");
    c.tokenType = json::text(answer, kRecord, "token_type");
    c.idToken = json::text(answer, kRecord, "id_token");
    const QJsonValue expires = answer.value(QLatin1String("expires_in"));
    if (expires.isDouble()) {
        const double seconds = expires.toDouble();
        // Checked before the cast, since converting a double that does not fit qint64 is
        // undefined. The fraction is then cut off: 3599.9 adds 3599 seconds.
        if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9)
            throw DecodingError(std::string(kRecord) + ": \"expires_in\" is out of range");
        c.expiry = nowUtc.toUTC().addSecs(qint64(seconds));
    } else if (expires.isString()) {
        // A text is taken as the moment of expiry itself, not as a duration.
        c.expiry = isoTime(expires.toString());
    } else if (!json::isAbsent(expires)) {
        json::wrongType(kRecord, "expires_in", "a number or a text");
    }
    return c;
}

QJsonObject GoogleCredentials::toJson() const
{
    QJsonObject o{{QStringLiteral("access_token"), accessToken}, {QStringLiteral("scope"), QJsonArray::fromStringList(scopes)}};
    putOptional(o, "refresh_token", refreshToken);
    putOptional(o, "token_type", tokenType);
    putOptional(o, "id_token", idToken);
    // Stored as an absolute time: a number of seconds would lose its meaning once the moment of
    // sign-in is forgotten.
    o.insert(QStringLiteral("expires_in"), expiry ? QJsonValue(expiry->toUTC().toString(Qt::ISODateWithMs)) : QJsonValue());
    return o;
}

GoogleCredentials GoogleCredentials::fromJson(const QJsonObject &o)
{
    GoogleCredentials c;
    c.accessToken = requiredText(o, "access_token");
    const QJsonValue scopes = o.value(QLatin1String("scope"));
    if (!scopes.isArray())
        json::wrongType(kRecord, "scope", "a list");
    // An empty list is accepted and gives no scopes.
    for (const QJsonValue &s : scopes.toArray()) {
        if (!s.isString())
            json::wrongType(kRecord, "scope", "a list of texts");
        c.scopes << s.toString();
    }
    c.refreshToken = json::text(o, kRecord, "refresh_token");
    c.tokenType = json::text(o, kRecord, "token_type");
    c.idToken = json::text(o, kRecord, "id_token");
    // Absent leaves the expiry unset; a text that is not a valid time throws.
    if (const std::optional<QString> expiry = json::text(o, kRecord, "expires_in"))
        c.expiry = isoTime(*expiry);
    return c;
}
