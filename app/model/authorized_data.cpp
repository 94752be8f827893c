/*
 * Converts the session record between JSON and its two optional tokens; an absent token is written
 * as null and read back as none, so a record survives the round trip.
 */
#include "model/authorized_data.h"

namespace {
std::optional<QString> optionalText(const QJsonObject &object, const char *key)
{
    const QJsonValue v = object.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    // The message names the member and not its value, because SettingManager logs it.
    if (!v.isString())
        throw DecodingError(std::string("AuthorizedData: \"") + key + "\" is not a text");
    return v.toString();
}

QJsonValue orNull(const std::optional<QString> &text)
{
    return text ? QJsonValue(*text) : QJsonValue(QJsonValue::Null);
}
} // namespace

AuthorizedData AuthorizedData::fromJson(const QJsonValue &json)
{
    if (!json.isObject())
        throw DecodingError("AuthorizedData: the record is not a JSON object");
    const QJsonObject object = json.toObject();
    // An empty object is accepted and gives a record without tokens.
    return {optionalText(object, "access_token"), optionalText(object, "renewal_token")};
}

QJsonObject AuthorizedData::toJson() const
{
    return {{QStringLiteral("access_token"), orNull(accessToken)}, {QStringLiteral("renewal_token"), orNull(renewalToken)}};
}
