#include "tunnel_plugin/tunnel_figures.h"

#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {
std::optional<qint64> count(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong: {
        const qint64 n = value.toLongLong();
        return n >= 0 ? std::optional<qint64>(n) : std::nullopt;
    }
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        const quint64 n = value.toULongLong();
        return n <= quint64(std::numeric_limits<qint64>::max()) ? std::optional<qint64>(qint64(n)) : std::nullopt;
    }
    case QMetaType::Double: {
        // JSON numbers may arrive as doubles; only whole ones that fit are counts.
        const double d = value.toDouble();
        if (!(d >= 0 && d < 9.2e18) || std::floor(d) != d)
            return std::nullopt;
        return qint64(d);
    }
    default: return std::nullopt;
    }
}

// An address or a name with its port, as the service writes it: "192.0.2.7:51820",
// "[2001:db8::7]:51820", "de-1.vpn.example:51820". Read without a regular expression,
// which would bring PCRE2's compiler and its JIT into every start (0.4 MiB).
bool isServerForm(const QString &text)
{
    if (text.isEmpty() || text.size() > 261)
        return false;
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' || c == u':' || c == u'['
            || c == u']' || c == u'-';
    });
}
} // namespace

std::optional<TunnelFigures> tunnelFiguresFromAnswer(const QVariant &answer)
{
    if (answer.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = answer.toMap();
    const std::optional<qint64> received = count(map.value(QStringLiteral("receivedBytes")));
    const std::optional<qint64> sent = count(map.value(QStringLiteral("sentBytes")));
    if (!received || !sent)
        return std::nullopt;
    TunnelFigures figures{*received, *sent, std::nullopt};
    const QVariant handshake = map.value(QStringLiteral("secondsSinceHandshake"));
    if (handshake.isValid() && !handshake.isNull()) {
        figures.secondsSinceHandshake = count(handshake);
        if (!figures.secondsSinceHandshake)
            return std::nullopt;
    }
    // What a newer service adds; a value of another form is left out, not a failure.
    const QString server = map.value(QStringLiteral("serverAddress")).toString();
    if (isServerForm(server))
        figures.serverAddress = server;
    if (const std::optional<qint64> since = count(map.value(QStringLiteral("connectedSince"))); since && *since > 0)
        figures.connectedSince = since;
    return figures;
}
