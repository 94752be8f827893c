#pragma once

#include "screen/setting/setting_controller.h"

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>

// The settings screen's actions, made by SettingScreen.qml when the screen opens.
class SettingScreenActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(SettingController *controller READ controller CONSTANT)
public:
    explicit SettingScreenActions(QObject *parent = nullptr);

    SettingController *controller() const;
    // Confirmation, then "Cleaning data", sign-out and the sign-in screen alone.
    Q_INVOKABLE void logout();

private:
    static QCoro::Task<> signOut();
};
