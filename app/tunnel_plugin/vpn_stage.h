#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariant>

// The tunnel's stages, one type for the whole client: the tunnel manager turns the
// plug-in's words into it, the connection owner keeps it, and QML chooses each view's
// look from it (`VpnStage.Stage.connected`).
class VpnStages : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(VpnStage)
    QML_UNCREATABLE("only its values")
public:
    enum class Stage {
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
    Q_ENUM(Stage)
};

using VpnStage = VpnStages::Stage;

// The word the plug-in sends for a stage ("wait_connection", "no_connection", "prepare", ...).
QString wireText(VpnStage stage);
// "VpnStage.connected", for log lines.
QString textForm(VpnStage stage);
// An event from the plug-in: "denied" is disconnected, anything unknown noConnection.
VpnStage stageFromEvent(const QVariant &event);
