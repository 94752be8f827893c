#pragma once

#include "screen/setting/setting_controller.h"
#include "vpn/connect_on_start.h"
#include "vpn/leak_guard_settings.h"
#include "vpn/outside_vpn_choice.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>

// The settings screen's actions, made by SettingScreen.qml when the screen opens.
class SettingScreenActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(SettingController *controller READ controller CONSTANT)
    // The tunnel service's "Block connections without VPN" and "Allow local network".
    Q_PROPERTY(LeakGuardSettings *guard READ guard CONSTANT)
    // "Connect when Korvessa VPN starts".
    Q_PROPERTY(ConnectOnStart *connectOnStart READ connectOnStart CONSTANT)
    // "Apps outside the VPN".
    Q_PROPERTY(OutsideVpnApps *outsideApps READ outsideApps CONSTANT)
    // No panel shows the client's icon (none is there, or it does not speak
    // StatusNotifierItem): the window is the way in.
    Q_PROPERTY(bool panelIconMissing READ panelIconMissing NOTIFY panelChanged)
public:
    explicit SettingScreenActions(QObject *parent = nullptr);

    SettingController *controller() const;
    LeakGuardSettings *guard() const { return &LeakGuardSettings::shared(); }
    ConnectOnStart *connectOnStart() const { return &ConnectOnStart::shared(); }
    OutsideVpnApps *outsideApps() const { return &OutsideVpnApps::shared(); }
    bool panelIconMissing() const;
    // Confirmation, then "Cleaning data", sign-out and the sign-in screen alone.
    Q_INVOKABLE void logout();

signals:
    void panelChanged();

private:
    static QCoro::Task<> signOut();
};
