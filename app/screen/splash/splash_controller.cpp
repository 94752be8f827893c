/*
 * Passes the splash's preparation on to the session's setting manager.
 */
#include "screen/splash/splash_controller.h"

#include "session/setting_manager.h"

QCoro::Task<> SplashController::prepare()
{
    co_await SettingManager::shared().prepare();
}
