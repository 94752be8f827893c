#pragma once

#include "model/decoding_error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariant>

#include <cmath>
#include <optional>

// Strict readers and writers for the optional members of the backend's records: an
// absent or null member is none, a member of another type is a DecodingError.
namespace json {

// Any JSON text, scalars included (QJsonDocument alone takes only objects and arrays);
// none when it is not valid JSON.
inline std::optional<QJsonValue> parseAny(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]", &error);
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        return std::nullopt;
    return doc.array().first();
}

// Any JSON value as compact text, scalars included.
inline QString compactText(const QJsonValue &value)
{
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

inline QJsonObject requireObject(const QJsonValue &value, const char *record)
{
    if (!value.isObject())
        throw DecodingError(std::string(record) + ": expected a JSON object");
    return value.toObject();
}

inline bool isAbsent(const QJsonValue &v)
{
    return v.isUndefined() || v.isNull();
}

[[noreturn]] inline void wrongType(const char *record, const char *member, const char *expected)
{
    throw DecodingError(std::string(record) + ": \"" + member + "\" is not " + expected);
}

inline std::optional<QString> text(const QJsonObject &o, const char *record, const char *member)
{
    const QJsonValue v = o.value(QLatin1String(member));
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isString())
        wrongType(record, member, "a text");
    return v.toString();
}

inline std::optional<bool> boolean(const QJsonObject &o, const char *record, const char *member)
{
    const QJsonValue v = o.value(QLatin1String(member));
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isBool())
        wrongType(record, member, "a boolean");
    return v.toBool();
}

// The exact 64-bit integer a JSON number stands for; none for a fraction or for a
// number outside the range of qint64 (1e300, -1e300, 2^63), which no cast may be
// trusted with.
inline std::optional<qint64> exactInteger(const QJsonValue &v)
{
    if (!v.isDouble())
        return std::nullopt;
    // Qt keeps a number written without fraction or exponent that fits in 64 bits as an
    // integer, read back exactly; every other number is a double.
    const QVariant held = v.toVariant();
    if (held.metaType() == QMetaType::fromType<qlonglong>())
        return held.toLongLong();
    const double d = held.toDouble();
    constexpr double twoToThe63 = 9223372036854775808.0;
    if (!std::isfinite(d) || std::trunc(d) != d || d <= -twoToThe63 || d >= twoToThe63)
        return std::nullopt;
    return qint64(d);
}

inline std::optional<qint64> integer(const QJsonObject &o, const char *record, const char *member)
{
    const QJsonValue v = o.value(QLatin1String(member));
    if (isAbsent(v))
        return std::nullopt;
    const std::optional<qint64> n = exactInteger(v);
    if (!n)
        wrongType(record, member, "an integer within 64 bits");
    return n;
}

template<typename T> std::optional<T> record(const QJsonObject &o, const char *record, const char *member)
{
    const QJsonValue v = o.value(QLatin1String(member));
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isObject())
        wrongType(record, member, "an object");
    return T::fromJson(v.toObject());
}

template<typename T> std::optional<QList<T>> recordList(const QJsonObject &o, const char *record, const char *member)
{
    const QJsonValue v = o.value(QLatin1String(member));
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isArray())
        wrongType(record, member, "a list");
    QList<T> out;
    for (const QJsonValue &element : v.toArray()) {
        if (!element.isObject())
            wrongType(record, member, "a list of objects");
        out.append(T::fromJson(element.toObject()));
    }
    return out;
}

// Strings as they are, numbers as decimal text, null as "null".
inline std::optional<QStringList> textList(const QJsonObject &o, const char *record, const char *member)
{
    const QJsonValue v = o.value(QLatin1String(member));
    if (isAbsent(v))
        return std::nullopt;
    if (!v.isArray())
        wrongType(record, member, "a list");
    QStringList out;
    for (const QJsonValue &element : v.toArray()) {
        if (element.isString())
            out.append(element.toString());
        else if (element.isNull())
            out.append(QStringLiteral("null"));
        else if (element.isDouble()) {
            const std::optional<qint64> n = exactInteger(element);
            out.append(n ? QString::number(*n) : QString::number(element.toDouble(), 'g', 17));
        } else if (element.isBool())
            out.append(element.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        else
            wrongType(record, member, "a list of texts");
    }
    return out;
}

template<typename T> QJsonValue orNull(const std::optional<T> &v)
{
    if (!v)
        return QJsonValue(QJsonValue::Null);
    if constexpr (std::is_same_v<T, QStringList>)
        return QJsonArray::fromStringList(*v);
    else
        return QJsonValue(*v);
}

template<typename T> QJsonValue recordOrNull(const std::optional<T> &v)
{
    return v ? QJsonValue(v->toJson()) : QJsonValue(QJsonValue::Null);
}

template<typename T> QJsonValue recordListOrNull(const std::optional<QList<T>> &v)
{
    if (!v)
        return QJsonValue(QJsonValue::Null);
    QJsonArray out;
    for (const T &item : *v)
        out.append(item.toJson());
    return out;
}

} // namespace json
