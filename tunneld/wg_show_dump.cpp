#include "tunneld/wg_show_dump.h"

#include <QList>
#include <QtNumeric>

#include <algorithm>

namespace tunneld {

namespace {
constexpr int kInterfaceFields = 4; // private key, public key, listen port, fwmark
constexpr int kPeerFields = 8; // public key, preshared key, endpoint, allowed IPs,
                               // latest handshake, received, sent, keepalive

std::optional<qint64> counter(const QByteArray &field)
{
    bool ok = false;
    const qint64 value = field.toLongLong(&ok);
    if (!ok || value < 0)
        return std::nullopt;
    return value;
}
} // namespace

std::optional<PeerFigures> parseWgShowDump(const QByteArray &dump, qint64 nowEpoch)
{
    QList<QByteArray> lines = dump.split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    if (lines.isEmpty() || lines.first().count('\t') != kInterfaceFields - 1)
        return std::nullopt;

    PeerFigures figures;
    qint64 latestHandshake = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines.at(i).split('\t');
        if (fields.size() != kPeerFields)
            return std::nullopt;
        const auto handshake = counter(fields.at(4));
        const auto received = counter(fields.at(5));
        const auto sent = counter(fields.at(6));
        if (!handshake || !received || !sent)
            return std::nullopt;
        latestHandshake = std::max(latestHandshake, *handshake);
        if (qAddOverflow(figures.receivedBytes, *received, &figures.receivedBytes)
            || qAddOverflow(figures.sentBytes, *sent, &figures.sentBytes))
            return std::nullopt;
    }
    // 0 means "never"; a clock set back must not make an age negative.
    if (latestHandshake > 0)
        figures.secondsSinceHandshake = std::max<qint64>(0, nowEpoch - latestHandshake);
    return figures;
}

} // namespace tunneld
