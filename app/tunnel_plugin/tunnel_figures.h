#pragma once

#include <QVariant>
#include <QtGlobal>

#include <optional>

// What the tunnel service says about a running tunnel: its traffic since it came up and
// the age of its latest handshake (none before the first one); a newer service also says
// the server's address as the start named it and, while connected, when the tunnel came
// up (an older one says neither).
struct TunnelFigures {
    qint64 receivedBytes = 0;
    qint64 sentBytes = 0;
    std::optional<qint64> secondsSinceHandshake;
    QString serverAddress; // "host:port", empty when not said
    std::optional<qint64> connectedSince; // the wall clock, ms since the epoch

    bool operator==(const TunnelFigures &) const = default;
};

// The figures in the answer to "status"; none when the answer is not of that form
// (a missing or negative count, a number that is not whole, another kind of value).
std::optional<TunnelFigures> tunnelFiguresFromAnswer(const QVariant &answer);
