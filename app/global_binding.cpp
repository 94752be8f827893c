/*
 * Creates the connection controller at once, then gives the registry a factory for each screen
 * controller, so that those are built on demand.
 */
#include "global_binding.h"

#include "screen/entrance/entrance_controller.h"
#include "screen/entrance/verify_email_controller.h"
#include "screen/home/home_controller.h"
#include "screen/server/server_selection_controller.h"
#include "screen/setting/setting_controller.h"
#include "screen/splash/splash_controller.h"
#include "ui/controller_registry.h"
#include "vpn/connection_controller.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcBinding, "korvessa.binding")

GlobalBind::GlobalBind()
{
    qCDebug(lcBinding) << "GlobalBind constructor";
}

GlobalBind &GlobalBind::shared()
{
    // Allocated and never deleted, so no destructor runs at exit while other static objects are
    // going away.
    static GlobalBind *bind = new GlobalBind;
    return *bind;
}

void GlobalBind::dependencies()
{
    // A second call returns here, so the factories are handed over once; the flag is set last, so
    // a call that throws part-way can be repeated.
    if (m_registered)
        return;
    // The connection owner exists before any screen, so that sign-out and the panel reach
    // it whatever the window shows.
    ConnectionController::shared();
    auto &registry = ControllerRegistry::shared();
    registry.lazyPut<SplashController>([] { return new SplashController; });
    registry.lazyPut<EntranceController>([] { return new EntranceController; });
    registry.lazyPut<VerifyEmailController>([] { return new VerifyEmailController; });
    registry.lazyPut<HomeController>([] { return new HomeController; });
    registry.lazyPut<SettingController>([] { return new SettingController; });
    registry.lazyPut<ServerSelectionController>([] { return new ServerSelectionController; });
    m_registered = true;
}
