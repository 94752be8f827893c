#pragma once

#include "service/desktop/tray_icon.h"
#include "tunnel_plugin/vpn_stage.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class HomeController;
class HomeScreen;
class TunnelHealth;

// The client's presence on the desktop beside its window: the panel icon with its menu,
// notifications about the tunnel, and the tunnel's health while it is up. It follows the
// home controller (whatever the window shows) and the tunnel manager's stages.
class DesktopIntegration : public QObject {
    Q_OBJECT
public:
    static DesktopIntegration &shared();

    // Shows the panel icon where the desktop has a panel to show it in; without one the
    // client is the window alone. True when the icon is shown.
    bool start();
    bool hasTray() const { return m_tray != nullptr; }

    // The home controller and screen of the signed-in window, while they exist.
    void attachHome(HomeController *controller);
    void attachHomeScreen(HomeScreen *screen);

    // A connect gave up with the busy message.
    void connectGaveUp(const QString &message);

    static constexpr int figuresRefreshMs = 5000;

private:
    DesktopIntegration();
    void onStage(VpnStage stage);
    void onHomeChanged();
    void refreshTray();
    void refreshFigures();
    QCoro::Task<> fetchFigures();
    void toggleConnection();
    QString countryName() const;

    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<TunnelHealth> m_health;
    QPointer<HomeController> m_home;
    QPointer<HomeScreen> m_homeScreen;
    std::optional<VpnStage> m_lastStage;
    bool m_userAskedToDisconnect = false;
    qint64 m_connectedSince = 0; // ms since the epoch, as the window's clock counts it
    bool m_startsAtLogin = false; // the autostart entry, read when it may have changed
    bool m_fetchingFigures = false;
    std::optional<TunnelFigures> m_figures;
    QTimer m_figuresTimer;
};
