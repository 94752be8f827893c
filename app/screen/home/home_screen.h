#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>

#include "screen/home/home_controller.h"
#include "vpn/connection_controller.h"

// The home screen's actions; everything it shows comes from HomeController.
class HomeScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(HomeScreenState)
    Q_PROPERTY(HomeController *controller READ controller CONSTANT)
    // What the screen shows, from the connection owner: there even while the route and its
    // controller are going away.
    Q_PROPERTY(VpnDisplayObject display READ display NOTIFY displayChanged)
    // The tunnel's stage, from which the screen chooses its look.
    Q_PROPERTY(VpnStages::Stage stage READ stage NOTIFY displayChanged)
    // Whether that stage is the tunnel service's word yet, or only the one before it spoke.
    Q_PROPERTY(bool stageKnown READ stageKnown NOTIFY displayChanged)
public:
    static constexpr int connectDelayMs = ConnectionController::connectDelayMs;
    // Over the program's connection owner; a test may give another.
    explicit HomeScreen(QObject *parent = nullptr);
    explicit HomeScreen(ConnectionController &connection, QObject *parent = nullptr);

    HomeController *controller() const;
    const VpnDisplayObject &display() const { return m_connection.displayObject(); }
    VpnStage stage() const { return m_connection.displayObject().stage; }
    bool stageKnown() const { return m_connection.stageKnown(); }

    // After a sign-in: home as the only route, its controller prepared (not awaited).
    static void openAsOnlyRoute();

    // The action button: the connection owner starts the loading timer, then 200 ms
    // later toggles; one retry, then the busy message.
    Q_INVOKABLE void connectToVPN() { _connectToVPN(); }
    // Under a lost tunnel's notice: the service stops blocking its traffic.
    Q_INVOKABLE void disconnectLostTunnel() { m_connection.disconnectLostTunnel(); }
    // The location button: the list, then the controller's selectServer with the pick.
    Q_INVOKABLE void openLocations();
    Q_INVOKABLE void openSettings();

signals:
    void displayChanged();

private:
    ConnectionController &m_connection;
    void _connectToVPN();
    QCoro::Task<> _pickLocation();
};
