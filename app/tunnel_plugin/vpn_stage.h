#pragma once

#include <QString>
#include <QVariant>

// The tunnel's stages as the tunnel plug-in reports them.
enum class VpnStage {
    connected,
    connecting,
    disconnecting,
    disconnected,
    waitingConnection,
    authenticating,
    reconnect,
    noConnection,
    preparing,
    denied,
    exiting,
    // The tunnel went without a stop (its process died, its interface vanished): its
    // traffic stays blocked until the next connect or disconnect.
    connectionLost,
    // The tunnel is another user's of this computer: theirs to stop, not this client's.
    inUseElsewhere,
};

// The text the plug-in sends for a stage ("wait_connection", "no_connection", "prepare", ...).
QString wireText(VpnStage stage);
// "VpnStage.connected", for log lines.
QString textForm(VpnStage stage);
// An event from the plug-in: "denied" is disconnected, anything unknown noConnection.
VpnStage stageFromEvent(const QVariant &event);
