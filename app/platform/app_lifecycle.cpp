/*
 * Merges the main window's visibility and the application's state into a single paused flag. Both
 * sources end in update(), which recomputes the flag from scratch and emits paused or resumed only
 * when it changes. watchWindow has to be called for the window to count; until then the
 * application state decides alone.
 */
#include "platform/app_lifecycle.h"

#include <QGuiApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcLifecycle, "korvessa.lifecycle")

AppLifecycle &AppLifecycle::shared()
{
    static AppLifecycle *lifecycle = new AppLifecycle;
    return *lifecycle;
}

AppLifecycle::AppLifecycle()
{
    // Only a GUI application has states (some tests run without one).
    if (auto *gui = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        m_applicationState = QGuiApplication::applicationState();
        connect(gui, &QGuiApplication::applicationStateChanged, this, &AppLifecycle::onApplicationStateChanged);
    }
}

void AppLifecycle::watchWindow(QWindow *window)
{
    // The old window must stop triggering update() before another takes its place.
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = window;
    // A window that is already visible counts as shown, so it can pause the program from the
    // start.
    m_windowShown = window && window->isVisible();
    if (window)
        connect(window, &QWindow::visibilityChanged, this, &AppLifecycle::update);
    update();
}

void AppLifecycle::onApplicationStateChanged(Qt::ApplicationState state)
{
    // Inactive only means that another program has the focus: the window is still seen.
    m_applicationState = state;
    update();
}

void AppLifecycle::update()
{
    bool windowAway = false;
    if (m_window) {
        const QWindow::Visibility visibility = m_window->visibility();
        const bool away = visibility == QWindow::Hidden || visibility == QWindow::Minimized;
        if (!away)
            m_windowShown = true;
        // A window still hidden at startup gives away = true but m_windowShown = false, so nothing
        // is paused. Once it has been seen, hiding or minimising it does pause.
        windowAway = away && m_windowShown;
    }
    const bool applicationAway = m_applicationState == Qt::ApplicationHidden || m_applicationState == Qt::ApplicationSuspended;
    const bool nowPaused = windowAway || applicationAway;
    // Several visibility changes can lead to the same result, for example minimised and then
    // hidden, and listeners get one signal.
    if (nowPaused == m_paused)
        return;
    m_paused = nowPaused;
    qCDebug(lcLifecycle) << (nowPaused ? "paused" : "resumed");
    if (nowPaused)
        emit paused();
    else
        emit resumed();
}
