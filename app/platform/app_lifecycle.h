#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

// Whether the program is in use, for what must stop while nobody can see it (the
// elapsed-time clock). A desktop window beside others keeps running without the keyboard
// focus; only a hidden or minimised main window, or an application the platform hides or
// suspends, counts as paused.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    static AppLifecycle &shared();

    // The main window, whose visibility decides along with the application state.
    void watchWindow(QWindow *window);
    bool isPaused() const { return m_paused; }

signals:
    void paused();
    void resumed();

private:
    AppLifecycle();
    void onApplicationStateChanged(Qt::ApplicationState state);
    void update();

    QPointer<QWindow> m_window;
    // A window not yet shown is starting, not paused.
    bool m_windowShown = false;
    Qt::ApplicationState m_applicationState = Qt::ApplicationActive;
    bool m_paused = false;
};
