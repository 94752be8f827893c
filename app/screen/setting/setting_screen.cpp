#include "screen/setting/setting_screen.h"

#include "manager/setting_manager.h"
#include "screen/setting/setting_controller.h"
#include "utils/app_colors.h"
#include "utils/common_utils.h"
#include "utils/controller_registry.h"
#include "utils/detach.h"
#include "utils/dialogs.h"
#include "utils/loading_hud.h"
#include "utils/my_localization.h"
#include "utils/navigator.h"

SettingScreenActions::SettingScreenActions(QObject *parent) : QObject(parent)
{
    // Each opening reads the address again, without waiting.
    detach(ControllerRegistry::shared().find<SettingController>()->prepare());
}

QObject *SettingScreenActions::controller() const
{
    return ControllerRegistry::shared().find<SettingController>();
}

void SettingScreenActions::logout()
{
    showAlertDialogTwoButton(translate(QStringLiteral("Are you sure to log out this account?")),
                             translate(QStringLiteral("Log out")), [] { detach(signOut()); },
                             CommonUtils::fontGeneralSansW500(13).withColor(AppColors::redFF3A3A()),
                             translate(QStringLiteral("Cancel")), translate(QStringLiteral("Message")));
}

QCoro::Task<> SettingScreenActions::signOut()
{
    LoadingHUD::show(translate(QStringLiteral("Cleaning data")), 5);
    QCoro::Task<> signingOut = SettingManager::shared().logout();
    co_await signingOut;
    LoadingHUD::hide();
    Navigator::shared().offAll(QStringLiteral("EntranceScreen"));
}
