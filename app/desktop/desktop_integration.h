#pragma once

#include "desktop/tray_icon.h"
#include "tunnel_plugin/vpn_stage.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

class TunnelHealth;

// The client's presence on the desktop beside its window: the panel icon with its menu,
// notifications about the tunnel, and the tunnel's health while it is up. It follows the
// connection owner and the tunnel manager's stages, whatever the window shows or whether
// it is shown at all, and its Connect and Disconnect drive the connection owner.
class DesktopIntegration : public QObject {
    Q_OBJECT
public:
    static DesktopIntegration &shared();

    // Listens for the machine waking, and offers the panel icon on the session bus, where
    // a panel that is there now or comes later shows it; without a session bus the client
    // is the window alone. True when the icon is offered.
    bool start();
    bool hasTray() const { return m_tray != nullptr; }
    // Whether a panel shows the icon now, and whether the bus has said so yet.
    bool inPanel() const;
    bool panelKnown() const;

    static constexpr int figuresRefreshMs = 5000;
    // How long a tunnel reported gone with its service may take to be reported again by
    // the service come back (a restart: the client reconnects every 3 seconds) before the
    // user hears "Disconnected".
    static constexpr int serviceReturnMs = 6000;

signals:
    // inPanel() or panelKnown() changed.
    void panelChanged();

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    DesktopIntegration();
    void onStage(VpnStage stage);
    void onConnectionChanged();
    void onPanelChanged(bool inPanel);
    void refreshTray();
    void refreshFigures();
    QCoro::Task<> fetchFigures();
    void toggleConnection();
    // The panel's "Launch outside VPN": a failure is told in a notification.
    static QCoro::Task<> launchOutside(QString appId);
    void noticeDisconnected();
    QString countryName() const;

    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<TunnelHealth> m_health;
    std::optional<VpnStage> m_lastStage;
    bool m_userAskedToDisconnect = false;
    qint64 m_connectedSince = 0; // ms since the epoch, as the window's clock counts it
    bool m_startsAtLogin = false; // the autostart entry, read when it may have changed
    bool m_fetchingFigures = false;
    bool m_listeningForWake = false;
    bool m_toldNoPanel = false;
    std::optional<TunnelFigures> m_figures;
    QTimer m_figuresTimer;
    // Running while "Disconnected" waits to see whether the tunnel was really gone.
    QTimer m_disconnectedNotice;
};
