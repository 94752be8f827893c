#pragma once

#include "model/supported_location.h"
#include "model/wireguard_config.h"
#include "tunnel_plugin/vpn_stage.h"
#include "ui/controller.h"
#include "vpn/connection_controller.h"
#include "vpn/vpn_display_object.h"

#include <QCoroTask>
#include <QQmlEngine>

#include <memory>

// The home screen's controller: its face onto the connection owner, which holds the
// offered locations and the chosen one, the stage, connecting and disconnecting and the
// elapsed-time clock, and which outlives this controller and the screen.
class HomeController : public Controller {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("built by the controller registry")
    Q_PROPERTY(VpnDisplayObject displayObject READ displayObject NOTIFY displayObjectChanged)
public:
    using AppLifecycleState = ConnectionController::AppLifecycleState;

    static constexpr int loadingTimeoutMs = ConnectionController::loadingTimeoutMs;
    // Tests shorten the connection loading timer; the program keeps 30 seconds.
    void setLoadingTimeoutForTesting(int ms) { connection().setLoadingTimeoutForTesting(ms); }

    // The registry's is the program's connection owner's face; tests give their own owner.
    explicit HomeController(ConnectionController &connection = ConnectionController::shared());

    const VpnDisplayObject &displayObject() const { return connection().displayObject(); }
    // Shared with the location list, which is handed this very list.
    std::shared_ptr<QList<SupportedLocation>> supportedLocations() const { return connection().supportedLocations(); }
    const std::optional<WireGuardConfig> &wireGuardConfig() const { return connection().wireGuardConfig(); }
    VpnStage currentStage() const { return connection().currentStage(); }
    qint64 elapsedSeconds() const { return connection().elapsedSeconds(); }
    int retryCount() const { return connection().retryCount(); }
    // How often this controller was prepared.
    int prepareCount() const { return m_prepareCount; }

    QCoro::Task<> prepare();
    // The action button.
    void connectToVPN() { connection().connectToVPN(); }
    // A lost tunnel's Disconnect, which lifts the block on its traffic.
    void disconnectLostTunnel() { connection().disconnectLostTunnel(); }
    QCoro::Task<bool> toggleVpnConnection() { return connection().toggleVpnConnection(); }
    bool acceptsToggle() const { return connection().acceptsToggle(); }
    QCoro::Task<> selectServer(SupportedLocation location) { return connection().selectServer(std::move(location)); }
    void startConnectionLoadingTimerIfNeeded() { connection().startConnectionLoadingTimerIfNeeded(); }
    void stopConnectionLoadingTimer() { connection().stopConnectionLoadingTimer(); }
    QCoro::Task<> cleanUp() { return connection().cleanUp(); }
    QCoro::Task<> didChangeAppLifecycleState(AppLifecycleState state) { return connection().didChangeAppLifecycleState(state); }

    // "00:00:01", "01:02:05", "01:01:01:01"; "Not Connected" below one second.
    static QString elapsedTimeText(qint64 seconds) { return ConnectionController::elapsedTimeText(seconds); }

signals:
    void displayObjectChanged();

private:
    ConnectionController &connection() const { return m_connection; }
    ConnectionController &m_connection;
    int m_prepareCount = 0;
};

Q_DECLARE_METATYPE(VpnDisplayObject)
