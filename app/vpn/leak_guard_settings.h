#pragma once

#include "tunnel_plugin/tunnel_backend.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>

#include <optional>

// The tunnel service's two settings of its leak guard, "Block connections without VPN"
// and "Allow local network", as the settings screen and the panel show them. The one
// owner of what the window knows of them: it follows the service's answers and the
// changes any client makes.
class LeakGuardSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one for the whole program, from the settings screen")
    // The service answered: the switches mean something.
    Q_PROPERTY(bool available READ available NOTIFY changed)
    Q_PROPERTY(bool blockWithoutVpn READ blockWithoutVpn NOTIFY changed)
    Q_PROPERTY(bool allowLocalNetwork READ allowLocalNetwork NOTIFY changed)
public:
    // The program's: the tunnel plug-in's settings.
    static LeakGuardSettings &shared();
    explicit LeakGuardSettings(TunnelBackend &backend, QObject *parent = nullptr);

    bool available() const { return m_settings.has_value(); }
    bool blockWithoutVpn() const { return m_settings && m_settings->blockWithoutVpn; }
    bool allowLocalNetwork() const { return m_settings && m_settings->allowLocalNetwork; }

    // Asks the service where its settings stand (the settings screen opening, the panel's
    // menu opening).
    void refresh();
    Q_INVOKABLE void setBlockWithoutVpn(bool on);
    Q_INVOKABLE void setAllowLocalNetwork(bool on);

signals:
    void changed();
    // The service refused a change, or was not there: in words for the user.
    void failed(QString message);

private:
    QCoro::Task<> ask(std::optional<bool> blockWithoutVpn, std::optional<bool> allowLocalNetwork);
    void take(std::optional<GuardSettings> settings);

    TunnelBackend &m_backend;
    std::optional<GuardSettings> m_settings;
};
