/*
 * Drives the code screen. A code of full length goes to the controller, and the answer either
 * raises the error flag or opens home as the only route. Asking for a new code is a second path,
 * whose status text serves both as the countdown display and as the lock against another request.
 * Both paths are detached coroutines that hold a guarded pointer and check it after waiting,
 * because the screen may be gone by then.
 */
#include "screen/entrance/verify_email_screen.h"

#include "base/detach.h"
#include "base/my_localization.h"
#include "screen/entrance/verify_email_controller.h"
#include "screen/home/home_screen.h"
#include "ui/app_colors.h"
#include "ui/common_utils.h"
#include "ui/controller_registry.h"
#include "ui/dialogs.h"
#include "ui/loading_hud.h"
#include "ui/navigator.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcVerifyEmail, "korvessa.signin")

namespace {
VerifyEmailController *controller()
{
    return ControllerRegistry::shared().find<VerifyEmailController>();
}
} // namespace

VerifyEmailScreen::VerifyEmailScreen(QObject *parent) : QObject(parent)
{}

VerifyEmailScreen::~VerifyEmailScreen()
{
    _stopTimer();
}

// QML calls this after the initial property values are set; in the constructor the address and the
// token would still be empty.
void VerifyEmailScreen::componentComplete()
{
    controller()->prepare(m_email, m_token);
}

void VerifyEmailScreen::codeChanged(const QString &code)
{
    if (code.size() != codeLength) {
        setShowsError(false);
        return;
    }
    CommonUtils::resignKeyboard();
    detach(_verifyOtp(code));
}

// The code is taken by value so that the coroutine keeps its own copy while it waits, whatever
// becomes of the caller's string.
QCoro::Task<> VerifyEmailScreen::_verifyOtp(QString code)
{
    QPointer<VerifyEmailScreen> self(this);
    LoadingHUD::show();
    // The first sign-in stores the session under a key that a new keyring keeps: its
    // password prompt is up while the overlay waits, and the overlay says so.
    const KeyringWaitNotice keyringNotice;
    std::optional<QString> message;
    try {
        QCoro::Task<std::optional<QString>> verifying = controller()->verifyOtp(code);
        message = co_await verifying;
    } catch (const std::exception &e) {
        // Not an answer of the account service: the overlay runs out on its own and
        // the screen says nothing.
        qCWarning(lcVerifyEmail).noquote() << "Code verification failed:" << e.what();
        co_return;
    }
    // The overlay does not belong to this object, so it is hidden before the check that the screen
    // still exists; the other order would leave it up over whatever screen follows.
    LoadingHUD::hide();
    if (!self)
        co_return;
    if (message) {
        setShowsError(true);
        co_return;
    }
    setShowsError(false);
    _stopTimer();
    HomeScreen::openAsOnlyRoute();
}

void VerifyEmailScreen::resend()
{
    if (!m_resendStatus.isEmpty())
        return; // "Resending" or the countdown: the link is not there
    detach(_resendOtp());
}

QCoro::Task<> VerifyEmailScreen::_resendOtp()
{
    QPointer<VerifyEmailScreen> self(this);
    // Set before the wait, so that a second tap finds a non-empty status and resend() returns
    // early.
    setResendStatus(translate(QStringLiteral("Resending")));
    QCoro::Task<std::optional<QString>> sending = controller()->resendOtp();
    const std::optional<QString> message = co_await sending;
    if (!self)
        co_return;
    if (!message) {
        showAlertDialogOneButton_1(translate(QStringLiteral("OTP has been sent to your registered email address.")));
        _startTimer();
    } else {
        showAlertDialogOneButton_1(*message);
    }
    // Runs after success and failure alike: "Resending" left in place would keep resend()
    // refusing.
    setResendStatus(QString());
}

void VerifyEmailScreen::_startTimer()
{
    _stopTimer();
    // With 30 seconds the first tick shows "Resend in 29s", the 29th shows "Resend in 1s", and the
    // 30th empties the status and stops the timer.
    m_remainingSeconds = countdownSeconds;
    m_countdownTimer = new QTimer(this);
    m_countdownTimer->setInterval(m_tickMs);
    connect(m_countdownTimer, &QTimer::timeout, this, &VerifyEmailScreen::tick);
    m_countdownTimer->start();
}

// Can run inside the timer's own timeout, through tick(), hence deleteLater() rather than delete.
// The pointer is cleared at once, so repeated calls do nothing and a new timer can be made
// straight away.
void VerifyEmailScreen::_stopTimer()
{
    if (m_countdownTimer) {
        m_countdownTimer->stop();
        m_countdownTimer->deleteLater();
        m_countdownTimer = nullptr;
    }
}

void VerifyEmailScreen::tick()
{
    --m_remainingSeconds;
    if (m_remainingSeconds > 0) {
        setResendStatus(QStringLiteral("Resend in %1s").arg(m_remainingSeconds));
        return;
    }
    setResendStatus(QString());
    _stopTimer();
}

void VerifyEmailScreen::offerPaste()
{
    const QString clipboard = QGuiApplication::clipboard()->text().trimmed();
    if (clipboard.isEmpty())
        return;
    // Trimming comes before cutting, so " 12345678 " offers "123456"; a shorter text is offered
    // whole.
    const QString code = clipboard.left(codeLength);
    auto *request = new DialogRequest;
    request->title = QStringLiteral("Paste Code");
    // The message is shown as rich text, so the clipboard's own markup is escaped to appear
    // literally.
    request->message = QStringLiteral("Do you want to paste this code <b>%1</b> ?").arg(code.toHtmlEscaped());
    request->richText = true;
    request->cancelText = QStringLiteral("Cancel");
    request->confirmText = QStringLiteral("Paste");
    request->confirmStyle = CommonUtils::fontGeneralSansW500(13).withColor(AppColors::orangeFF6D3A());
    QPointer<VerifyEmailScreen> self(this);
    request->onConfirm = [self, code] {
        if (self)
            emit self->pasteAccepted(code);
    };
    showDialog(request);
}

void VerifyEmailScreen::backToLogin()
{
    _stopTimer();
    Navigator::shared().back();
}

void VerifyEmailScreen::setShowsError(bool shows)
{
    if (m_showsError == shows)
        return;
    m_showsError = shows;
    emit showsErrorChanged();
}

void VerifyEmailScreen::setResendStatus(const QString &status)
{
    if (m_resendStatus == status)
        return;
    m_resendStatus = status;
    emit resendStatusChanged();
}
