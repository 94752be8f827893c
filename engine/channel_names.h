#pragma once

// The names of the native plug-ins' channels and of the methods each one answers. The
// application calls them and the plug-ins (and the host's Firebase stand-in) install
// their handlers under them: both sides take them from here, so a name is written once.
//
// Named arrays rather than QString values: g++ 12 cannot take a string literal inside a
// co_await expression, and an array converts where it is used (QLatin1String(name)).
namespace channels {

namespace tunnel {
// Method channel: the calls below, forwarded to korvessa-tunneld.
inline constexpr char control[] = "korvessa/tunnel";
// Event channel: the tunnel's stage as a wire word ("connected", "no_connection", ...).
inline constexpr char stages[] = "korvessa/tunnel_stage";
// Event channel: the service's settings whenever any client changes them.
inline constexpr char settings[] = "korvessa/tunnel_settings";
namespace method {
inline constexpr char initialize[] = "initialize";
inline constexpr char start[] = "start";
inline constexpr char stop[] = "stop";
inline constexpr char status[] = "status";
inline constexpr char settings[] = "settings";
inline constexpr char exclude[] = "exclude";
} // namespace method
// The words on the stage channel: the service's own, passed on as they come, and the two
// the plug-in says itself (the service gone: "disconnected"; a tunnel another user of
// the computer started: "in_use_elsewhere"). The application's VpnStage has one for each.
namespace stage {
inline constexpr char connected[] = "connected";
inline constexpr char connecting[] = "connecting";
inline constexpr char disconnecting[] = "disconnecting";
inline constexpr char disconnected[] = "disconnected";
inline constexpr char waitingConnection[] = "wait_connection";
inline constexpr char authenticating[] = "authenticating";
inline constexpr char reconnect[] = "reconnect";
inline constexpr char noConnection[] = "no_connection";
inline constexpr char preparing[] = "prepare";
inline constexpr char denied[] = "denied";
inline constexpr char exiting[] = "exiting";
inline constexpr char connectionLost[] = "connection_lost";
inline constexpr char inUseElsewhere[] = "in_use_elsewhere";
} // namespace stage
} // namespace tunnel

namespace windowManager {
inline constexpr char channel[] = "korvessa/window_manager";
namespace method {
// Whether the window can be placed by the program (not on Wayland).
inline constexpr char canPlace[] = "canPlace";
inline constexpr char close[] = "close";
inline constexpr char ensureInitialized[] = "ensureInitialized";
inline constexpr char focus[] = "focus";
inline constexpr char getBounds[] = "getBounds";
inline constexpr char isFullScreen[] = "isFullScreen";
inline constexpr char isMaximized[] = "isMaximized";
inline constexpr char isMinimized[] = "isMinimized";
inline constexpr char isVisible[] = "isVisible";
inline constexpr char restore[] = "restore";
inline constexpr char setFullScreen[] = "setFullScreen";
inline constexpr char setMaximumSize[] = "setMaximumSize";
inline constexpr char setMinimumSize[] = "setMinimumSize";
inline constexpr char setPosition[] = "setPosition";
inline constexpr char setSize[] = "setSize";
inline constexpr char show[] = "show";
inline constexpr char unmaximize[] = "unmaximize";
inline constexpr char waitUntilReadyToShow[] = "waitUntilReadyToShow";
} // namespace method
} // namespace windowManager

namespace screenInfo {
inline constexpr char channel[] = "korvessa/screen_info";
namespace method {
inline constexpr char getCursorScreen[] = "getCursorScreen";
inline constexpr char getPrimaryScreen[] = "getPrimaryScreen";
} // namespace method
} // namespace screenInfo

namespace urlLauncher {
inline constexpr char channel[] = "korvessa/url_launcher";
namespace method {
inline constexpr char launch[] = "launch";
} // namespace method
} // namespace urlLauncher

namespace connectivity {
inline constexpr char channel[] = "korvessa/connectivity";
namespace method {
inline constexpr char check[] = "check";
} // namespace method
} // namespace connectivity

namespace firebaseCore {
inline constexpr char channel[] = "korvessa/firebase_core";
namespace method {
inline constexpr char initializeCore[] = "Firebase#initializeCore";
inline constexpr char initializeApp[] = "Firebase#initializeApp";
} // namespace method
} // namespace firebaseCore

} // namespace channels
