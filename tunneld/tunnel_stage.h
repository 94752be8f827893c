#pragma once

#include <QString>

#include <optional>

namespace tunneld {

// Where the tunnel stands, as the stage events and "status" name it.
enum class Stage {
    Disconnected,
    Connecting,
    Connected,
    Disconnecting,
    NoConnection,
    Reconnect,
    ConnectionLost,
};

// What happens to the tunnel; the supervisor's one transition function turns each into
// the next stage (nextStage()).
enum class TunnelEvent {
    StartBegun,
    // A start failed before it changed anything (the lookup, the guard, the tunnel it
    // was to replace would not go down).
    StartAbandoned,
    UpFailed,
    HandshakeCame,
    HandshakeMissing,
    StopBegun,
    // A failed down left the interface there, or took it away after all.
    StopFailedStillUp,
    StopFailedGone,
    Stopped,
    // The tunnel went by itself: with no guard held for it, with its guard held (and no
    // way to bring it back), being brought back, or past the allowance for that.
    VanishedUnguarded,
    Lost,
    BringingBack,
    GaveUp,
};

// The stage's word on the wire.
QString wireText(Stage stage);
std::optional<Stage> stageFromWire(const QString &text);
const char *eventName(TunnelEvent event);

// The stage that follows event; beforeStart is where the tunnel stood when the running
// start began (a start abandoned goes back there, but for a connect that never got
// anywhere, which ends in "no_connection").
Stage nextStage(TunnelEvent event, Stage beforeStart);

} // namespace tunneld
