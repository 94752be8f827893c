#include "screen/entrance/entrance_screen.h"

#include "screen/entrance/entrance_controller.h"
#include "utils/controller_registry.h"
#include "utils/detach.h"
#include "utils/dialogs.h"
#include "utils/loading_hud.h"
#include "utils/my_localization.h"
#include "utils/navigator.h"

#include <QPointer>

void EntranceScreen::doSignIn()
{
    detach(_doSignIn());
}

QCoro::Task<> EntranceScreen::_doSignIn()
{
    QPointer<EntranceScreen> self(this);
    LoadingHUD::show();
    const QString email = m_email;
    QPointer<EntranceController> controller = ControllerRegistry::shared().find<EntranceController>();
    QCoro::Task<std::optional<QString>> signingIn = controller->signInWithEmail(email);
    const std::optional<QString> message = co_await signingIn;
    LoadingHUD::hide();
    if (message) {
        showAlertDialogOneButton_1(*message);
        co_return;
    }
    const QString token = controller ? controller->otpToken.value_or(QString()) : QString();
    Navigator::shared().getToWithTransition(QStringLiteral("VerifyEmailScreen"),
                                            {{QStringLiteral("email"), email}, {QStringLiteral("token"), token}});
}

void EntranceScreen::signInWithGoogle()
{
    // The browser sign-in is not in this build yet: the generic answer.
    showAlertDialogOneButton_1(translate(QStringLiteral("Something went wrong. Please try again later")));
}
