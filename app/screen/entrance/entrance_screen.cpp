/*
 * Starts the sign-ins from calls that return without a result, while detached coroutines wait for
 * the controller and then navigate or show its message. The e-mail path lets one attempt run at a
 * time under the loading overlay; the Google path lets attempts overlap and heeds only the newest.
 */
#include "screen/entrance/entrance_screen.h"

#include "base/detach.h"
#include "base/my_localization.h"
#include "screen/entrance/entrance_controller.h"
#include "screen/home/home_screen.h"
#include "ui/controller_registry.h"
#include "ui/dialogs.h"
#include "ui/loading_hud.h"
#include "ui/navigator.h"

#include <QPointer>
#include <QScopeGuard>

void EntranceScreen::doSignIn()
{
    detach(_doSignIn());
}

QCoro::Task<> EntranceScreen::_doSignIn()
{
    // One code request at a time, however fast the presses come: the overlay may have
    // gone by its own limit while the first request still runs.
    if (m_signingIn)
        co_return;
    m_signingIn = true;
    QPointer<EntranceScreen> self(this);
    // Clears the flag on each way out of the coroutine, an exception included, unless the screen
    // is gone by then.
    const auto signedIn = qScopeGuard([self] {
        if (self)
            self->m_signingIn = false;
    });
    LoadingHUD::show();
    // A copy, so that the code screen receives the address the code was requested for, even if the
    // field is edited during the wait.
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
    detach(_signInWithGoogle());
}

QCoro::Task<> EntranceScreen::_signInWithGoogle()
{
    QPointer<EntranceScreen> self(this);
    // Two taps make attempts 1 and 2; when 1 finishes, the counter reads 2, so its result is
    // dropped.
    const quint64 attempt = ++m_googleAttempts;
    QCoro::Task<std::optional<QString>> signingIn = ControllerRegistry::shared().find<EntranceController>()->signInWithGoogle();
    const std::optional<QString> message = co_await signingIn;
    if (!self || attempt != m_googleAttempts)
        co_return; // a newer tap took over
    if (message) {
        showAlertDialogOneButton_1(*message);
        co_return;
    }
    HomeScreen::openAsOnlyRoute();
}
