/*
 * Maps tunnel events to stages, and stages to their wire words and back. Nothing here keeps state:
 * nextStage() works from its arguments alone, so its caller holds the current stage and remembers
 * where a start began. Both wire directions read one table, so they cannot disagree on a word.
 */
#include "tunneld/tunnel_stage.h"

#include <array>
#include <utility>

namespace tunneld {

namespace {
// A new Stage needs a row and a higher count here; the compiler does not report a missing row.
constexpr std::array<std::pair<Stage, const char *>, 7> kWire{{
    {Stage::Disconnected, "disconnected"},
    {Stage::Connecting, "connecting"},
    {Stage::Connected, "connected"},
    {Stage::Disconnecting, "disconnecting"},
    {Stage::NoConnection, "no_connection"},
    {Stage::Reconnect, "reconnect"},
    {Stage::ConnectionLost, "connection_lost"},
}};
} // namespace

QString wireText(Stage stage)
{
    for (const auto &[value, text] : kWire)
        if (value == stage)
            return QString::fromLatin1(text);
    // Reached only by a stage without a row; in a release build that is undefined behaviour, so
    // the return below is no fallback.
    Q_UNREACHABLE();
    return {};
}

std::optional<Stage> stageFromWire(const QString &text)
{
    // The match is exact: "Connected" or a trailing blank yields none.
    for (const auto &[value, wire] : kWire)
        if (text == QLatin1String(wire))
            return value;
    return std::nullopt;
}

const char *eventName(TunnelEvent event)
{
    // Without a default label, compiler warnings can point out an event left out.
    switch (event) {
    case TunnelEvent::StartBegun: return "start begun";
    case TunnelEvent::StartAbandoned: return "start abandoned";
    case TunnelEvent::UpFailed: return "wg-quick up failed";
    case TunnelEvent::HandshakeCame: return "handshake";
    case TunnelEvent::HandshakeMissing: return "no handshake in time";
    case TunnelEvent::StopBegun: return "stop begun";
    case TunnelEvent::StopFailedStillUp: return "stop failed, tunnel still up";
    case TunnelEvent::StopFailedGone: return "stop failed, tunnel gone";
    case TunnelEvent::Stopped: return "stopped";
    case TunnelEvent::VanishedUnguarded: return "tunnel went, no guard held";
    case TunnelEvent::Lost: return "tunnel lost";
    case TunnelEvent::BringingBack: return "bringing the tunnel back";
    case TunnelEvent::GaveUp: return "too many restarts";
    }
    return "?";
}

Stage nextStage(TunnelEvent event, Stage beforeStart)
{
    switch (event) {
    case TunnelEvent::StartBegun: return Stage::Connecting;
    case TunnelEvent::StartAbandoned:
        // Replacing a Connected tunnel goes back to Connected; a start from Disconnected or
        // Disconnecting ends in NoConnection.
        return beforeStart == Stage::Disconnected || beforeStart == Stage::Disconnecting ? Stage::NoConnection : beforeStart;
    case TunnelEvent::UpFailed:
    case TunnelEvent::HandshakeMissing:
    case TunnelEvent::GaveUp: return Stage::NoConnection;
    case TunnelEvent::HandshakeCame:
    case TunnelEvent::StopFailedStillUp: return Stage::Connected;
    case TunnelEvent::StopBegun: return Stage::Disconnecting;
    // The interface is gone, yet only a clean Stopped or VanishedUnguarded yields Disconnected.
    case TunnelEvent::StopFailedGone:
    case TunnelEvent::Lost: return Stage::ConnectionLost;
    case TunnelEvent::Stopped:
    case TunnelEvent::VanishedUnguarded: return Stage::Disconnected;
    case TunnelEvent::BringingBack: return Stage::Reconnect;
    }
    Q_UNREACHABLE();
    return Stage::NoConnection;
}

} // namespace tunneld
