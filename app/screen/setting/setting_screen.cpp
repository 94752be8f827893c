/*
 * Carries out the settings screen's actions: it refreshes what the screen shows when it opens,
 * passes on changes and failures from shared services, and runs the sign-out. Signing out starts
 * only from the dialog's confirmation and ends by replacing all routes with the sign-in screen.
 */
#include "screen/setting/setting_screen.h"

#include "base/detach.h"
#include "base/my_localization.h"
#include "desktop/desktop_integration.h"
#include "screen/setting/setting_controller.h"
#include "session/setting_manager.h"
#include "ui/app_colors.h"
#include "ui/common_utils.h"
#include "ui/controller_registry.h"
#include "ui/dialogs.h"
#include "ui/loading_hud.h"
#include "ui/navigator.h"

SettingScreenActions::SettingScreenActions(QObject *parent) : QObject(parent)
{
    // Each opening reads the address and the tunnel service's settings again, without
    // waiting.
    detach(ControllerRegistry::shared().find<SettingController>()->prepare());
    LeakGuardSettings::shared().refresh();
    // A switch the service would not turn: it goes back, and says why.
    connect(&LeakGuardSettings::shared(), &LeakGuardSettings::failed, this,
            [](const QString &message) { showAlertDialogOneButton_1(message); });
    // Both connections have this object as their receiver or context, so Qt drops them when the
    // screen closes and reopening does not pile up dialogs.
    connect(&DesktopIntegration::shared(), &DesktopIntegration::panelChanged, this, &SettingScreenActions::panelChanged);
}

// False while the panel's state is still unknown, so the notice does not appear before there is an
// answer.
bool SettingScreenActions::panelIconMissing() const
{
    const DesktopIntegration &desktop = DesktopIntegration::shared();
    return desktop.panelKnown() && !desktop.inPanel();
}

SettingController *SettingScreenActions::controller() const
{
    return ControllerRegistry::shared().find<SettingController>();
}

void SettingScreenActions::logout()
{
    showAlertDialogTwoButton(
        translate(QStringLiteral("Are you sure to log out this account?")), translate(QStringLiteral("Log out")), [] { detach(signOut()); },
        CommonUtils::fontGeneralSansW500(13).withColor(AppColors::redFF3A3A()), translate(QStringLiteral("Cancel")),
        translate(QStringLiteral("Message")));
}

// Static and free of screen state, so it can finish even if the screen's object goes away during
// the wait. The route changes only after logout() has completed.
QCoro::Task<> SettingScreenActions::signOut()
{
    LoadingHUD::show(translate(QStringLiteral("Cleaning data")), 5);
    QCoro::Task<> signingOut = SettingManager::shared().logout();
    co_await signingOut;
    LoadingHUD::hide();
    Navigator::shared().offAll(QStringLiteral("EntranceScreen"));
}
