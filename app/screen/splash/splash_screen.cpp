/*
 * Runs a one-shot timer beside the session preparation; the timer alone decides when the
 * application is rebuilt.
 */
#include "screen/splash/splash_screen.h"

#include "screen/splash/splash_controller.h"
#include "ui/app_builder.h"
#include "ui/controller_registry.h"

SplashScreen::SplashScreen(QQuickItem *context, QObject *parent) : QObject(parent), m_context(context)
{
    // Not awaited: the splash lasts 2 seconds whatever the preparation does.
    ControllerRegistry::shared().find<SplashController>()->prepare();
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SplashScreen::onTimeout);
    m_timer->start(kDurationMs);
}

// Runs once, as the timer is single-shot; clearing the pointer leaves nothing to stop a second
// time.
void SplashScreen::onTimeout()
{
    AppBuilder::restart(m_context);
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
}
