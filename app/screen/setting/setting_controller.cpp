/*
 * Fills the settings screen's e-mail text from the saved session.
 */
#include "screen/setting/setting_controller.h"

#include "session/setting_manager.h"

#include <QPointer>

QCoro::Task<> SettingController::prepare()
{
    // The controller may be destroyed while the read is pending.
    QPointer<SettingController> self(this);
    QCoro::Task<std::optional<QString>> reading = SettingManager::shared().getAuthorizedEmail();
    const std::optional<QString> email = co_await reading;
    if (self && email && !email->isEmpty())
        setEmail(*email);
}
