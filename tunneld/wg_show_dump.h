#pragma once

#include <QByteArray>

#include <optional>

namespace tunneld {

// What WireGuard says about a tunnel's peers, summed over all of them.
struct PeerFigures {
    qint64 receivedBytes = 0;
    qint64 sentBytes = 0;
    // Age of the most recent handshake with any peer; none before the first one.
    std::optional<qint64> secondsSinceHandshake;
};

// Reads the dump of one interface: its own line first (which holds the private key and is
// skipped unread), then one tab-separated line per peer. nowEpoch is the current time in
// seconds since the epoch. None when the text is not such a dump.
std::optional<PeerFigures> parseWgShowDump(const QByteArray &dump, qint64 nowEpoch);

// Reads wireguard-go's answer to "get=1" on its control socket: "key=value" lines, the
// interface's first (its private key among them, skipped unread), then each peer's from
// its "public_key" on, ending with "errno=0" and an empty line. None when the text is not
// such an answer or reports an error.
std::optional<PeerFigures> parseControlSocketState(const QByteArray &answer, qint64 nowEpoch);

} // namespace tunneld
