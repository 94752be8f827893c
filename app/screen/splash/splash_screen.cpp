#include "screen/splash/splash_screen.h"

#include "screen/splash/splash_controller.h"
#include "session/setting_manager.h"
#include "ui/app_builder.h"
#include "ui/controller_registry.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSplash, "korvessa.root")

SplashScreen::SplashScreen(QQuickItem *context, QObject *parent) : QObject(parent), m_context(context)
{
    // Not awaited: the splash lasts 2 seconds whatever the preparation does.
    ControllerRegistry::shared().find<SplashController>()->prepare();
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SplashScreen::onTimeout);
    m_timer->start(kDurationMs);
}

void SplashScreen::onTimeout()
{
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    // The stored session decides what comes next: while the keyring is still asked (its
    // unlock prompt is up), the splash stays.
    SettingManager &session = SettingManager::shared();
    if (!session.isSessionSettled()) {
        qCDebug(lcSplash) << "the splash stays until the stored session is read";
        connect(
            &session, &SettingManager::sessionSettled, this, [this] { AppBuilder::restart(m_context); }, Qt::SingleShotConnection);
        return;
    }
    AppBuilder::restart(m_context);
}
