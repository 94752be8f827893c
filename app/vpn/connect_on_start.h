#pragma once

#include <QObject>
#include <QQmlEngine>

// "Connect when Korvessa VPN starts", off until the user turns it on: kept in the
// preferences, switched from the settings screen and the panel's menu, and carried out
// once per run through the connection owner, to the last country, as soon as a session
// is ready.
class ConnectOnStart : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one for the whole program, from the settings screen")
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
public:
    static constexpr const char *keyConnectOnStart = "keyConnectOnStart";

    static ConnectOnStart &shared();

    bool enabled() const;
    Q_INVOKABLE void setEnabled(bool on);

    // At start: when the switch is on, the connection owner connects once it is ready.
    void start();

signals:
    void changed();

private:
    ConnectOnStart() = default;
};
