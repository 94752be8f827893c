#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>

#include <memory>

class SplashScreen;
class EntranceScreen;
class HomeScreen;

// The root view's state: one cached screen object per slot, each made at most once in
// the life of the process, and the choice the root route "/" makes on every build.
class MyAppState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    static MyAppState &shared();
    static MyAppState *create(QQmlEngine *, QJSEngine *);

    // Decides what "/" shows now ("SplashScreen", "EntranceScreen" or "HomeScreen") and
    // fills the slot it needs; context is the route's item.
    Q_INVOKABLE QString buildRootRoute(QQuickItem *context);
    Q_INVOKABLE QObject *screenObject(const QString &screenType) const;
    Q_INVOKABLE QUrl screenSource(const QString &screenType) const;

    // Empties the slots (tests only).
    void resetForTesting();

private:
    MyAppState() = default;
    QString chooseRootScreen(QQuickItem *context);
    QPointer<SplashScreen> m_splash;
    QPointer<EntranceScreen> m_entrance;
    QPointer<HomeScreen> m_home;
};
