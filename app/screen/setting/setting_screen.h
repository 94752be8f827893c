#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>

// The settings screen's actions, made by SettingScreen.qml when the screen opens.
class SettingScreenActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *controller READ controller CONSTANT)
public:
    explicit SettingScreenActions(QObject *parent = nullptr);

    QObject *controller() const;
    // Confirmation, then "Cleaning data", sign-out and the sign-in screen alone.
    Q_INVOKABLE void logout();

private:
    static QCoro::Task<> signOut();
};
