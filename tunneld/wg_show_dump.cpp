/*
 * Turns what WireGuard reports about a tunnel into one set of figures, from either the
 * tab-separated dump or the key=value answer of the control socket. Both parsers add up the bytes
 * of the peers, keep the newest handshake time and turn it into an age at the end. A counter that
 * is not a non-negative number, or a sum that overflows, gives none rather than partial figures.
 */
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

// 0 means "never"; a clock set back must not make an age negative.
void setHandshakeAge(PeerFigures &figures, qint64 latestHandshake, qint64 nowEpoch)
{
    if (latestHandshake > 0)
        figures.secondsSinceHandshake = std::max<qint64>(0, nowEpoch - latestHandshake);
}

bool add(qint64 &sum, qint64 value)
{
    // qAddOverflow returns true on overflow, hence the negation: false here means the sum can no
    // longer be used.
    return !qAddOverflow(sum, value, &sum);
}
} // namespace

std::optional<PeerFigures> parseWgShowDump(const QByteArray &dump, qint64 nowEpoch)
{
    QList<QByteArray> lines = dump.split('\n');
    // The line break that ends the dump leaves an empty last item, which would otherwise count as
    // a malformed peer.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // Four fields have three tabs between them. With no peer lines after this one, the result is
    // zero bytes and no handshake age.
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
        // With handshakes at 100 and 250 and a current time of 300, the age becomes 50.
        latestHandshake = std::max(latestHandshake, *handshake);
        if (!add(figures.receivedBytes, *received) || !add(figures.sentBytes, *sent))
            return std::nullopt;
    }
    setHandshakeAge(figures, latestHandshake, nowEpoch);
    return figures;
}

std::optional<PeerFigures> parseControlSocketState(const QByteArray &answer, qint64 nowEpoch)
{
    // The second form is an answer with no lines before its errno.
    if (!answer.endsWith("\nerrno=0\n\n") && answer != "errno=0\n\n")
        return std::nullopt;
    PeerFigures figures;
    qint64 latestHandshake = 0;
    bool inPeer = false;
    // Taking off both final line breaks leaves "errno=0" as the last line; an empty one would be
    // refused below.
    for (const QByteArray &line : answer.chopped(2).split('\n')) {
        const qsizetype equals = line.indexOf('=');
        if (equals <= 0)
            return std::nullopt;
        const QByteArray key = line.left(equals);
        if (key == "public_key") {
            // Stays set from here on, and the sums are not reset, because the figures cover all
            // peers together.
            inPeer = true;
            continue;
        }
        if (!inPeer || (key != "last_handshake_time_sec" && key != "rx_bytes" && key != "tx_bytes"))
            continue;
        const std::optional<qint64> value = counter(line.mid(equals + 1));
        if (!value)
            return std::nullopt;
        if (key == "last_handshake_time_sec")
            latestHandshake = std::max(latestHandshake, *value);
        else if (!add(key == "rx_bytes" ? figures.receivedBytes : figures.sentBytes, *value))
            return std::nullopt;
    }
    setHandshakeAge(figures, latestHandshake, nowEpoch);
    return figures;
}

} // namespace tunneld
