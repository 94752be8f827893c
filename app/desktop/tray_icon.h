#pragma once

#include "tunnel_plugin/tunnel_figures.h"
#include "tunnel_plugin/vpn_stage.h"

#include "desktop/status_notifier_item.h"

#include <QObject>

#include <optional>

// What the panel icon shows.
struct TrayState {
    VpnStage stage = VpnStage::noConnection;
    QString country;
    QString serverAddress;
    QString elapsed;
    std::optional<TunnelFigures> figures;
    bool stalled = false; // connected, but the server stopped answering
    bool canToggle = false; // signed in, with a connect or disconnect possible now
    bool startsAtLogin = false;
    bool connectsOnStart = false;
    // The service's "Block connections without VPN"; none when it does not say.
    std::optional<bool> blockWithoutVpn;
    // The apps chosen to be outside the VPN, as ids and names, and whether the service
    // can take them out here.
    QList<QPair<QString, QString>> outsideApps;
    bool outsideAvailable = true;
};

// The client in the desktop's panel: an icon for the tunnel's state, a tooltip with the
// details and a menu. Only a view: what its menu asks for goes out as signals.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject *parent = nullptr);
    ~TrayIcon() override;

    // Shows the state; false when the icon cannot be offered on the session bus.
    bool show(const TrayState &state);
    bool offered() const { return m_offered; }
    // Whether a panel shows the icon (see StatusNotifierItem::inPanel).
    bool inPanel() const { return m_item.inPanel(); }
    bool panelKnown() const { return m_item.panelKnown(); }

    // The tooltip, its title (stage and country) on the first line.
    static QString toolTipText(const TrayState &state);

signals:
    void toggleConnectionRequested();
    // A lost tunnel's Disconnect, which lifts the block on its traffic.
    void unblockRequested();
    void blockWithoutVpnRequested(bool on);
    void showWindowRequested();
    void launchOutsideRequested(const QString &appId);
    void startAtLoginRequested(bool enabled);
    void connectOnStartRequested(bool enabled);
    void quitRequested();
    // The menu is about to open: a moment to fetch fresh figures.
    void menuAboutToShow();
    void panelChanged(bool inPanel);

private:
    // The menu's entries, top to bottom.
    enum Entry {
        toggle,
        unblock,
        showWindow,
        launchOutside,
        firstSeparator,
        blockWithoutVpn,
        startAtLogin,
        connectOnStart,
        secondSeparator,
        quit
    };

    void onEntryClicked(int index);

    StatusNotifierItem m_item;
    QList<PanelMenuEntry> m_entries;
    QStringList m_outsideIds; // of the "Launch outside VPN" submenu's entries
    QString m_iconName;
    QString m_toolTip;
    bool m_offered = false;
};
