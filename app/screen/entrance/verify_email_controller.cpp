/*
 * Turns a typed code into a signed-in user and requests a new code when asked. prepare() has to
 * run first, since both coroutines send the address it stores, and resending sends the token too.
 * Verification is a chain: the typed code brings back another code, a new session brings its
 * parameters, and the two together yield the authorized data for SettingManager.
 */
#include "screen/entrance/verify_email_controller.h"

#include "base/my_localization.h"
#include "service/restful_data_provider_impl.h"
#include "session/setting_manager.h"

void VerifyEmailController::prepare(const QString &email, const QString &token)
{
    inputEmail = email;
    inputToken = token;
}

QCoro::Task<std::optional<QString>> VerifyEmailController::verifyOtp(QString code)
{
    // A copy, so that the address verified and the one passed on at sign-in stay the same, even if
    // prepare() runs during an await.
    const std::optional<QString> email = inputEmail;
    try {
        RestfulDataProviderImplement api;
        QCoro::Task<AuthVerifyOtpResponse> verifying = api.verifyAuthOtp(AuthVerifyOtpRequest{email, code});
        const AuthVerifyOtpResponse verified = co_await verifying;
        if (!verified.code)
            co_return genericFailureMessage();
        QCoro::Task<AuthRequestNewSessionResponse> opening = api.requestAuthNewOtpSession();
        const AuthRequestNewSessionResponse session = co_await opening;
        if (!session.sessionParams)
            co_return genericFailureMessage();
        AuthCallbackRequest callback;
        // This is the code from the verification answer, not the one the user typed.
        callback.code = verified.code;
        callback.sessionParams = session.sessionParams;
        QCoro::Task<AuthorizedData> exchanging = api.callbackAuthOtp(callback);
        const AuthorizedData authorized = co_await exchanging;
        QCoro::Task<bool> signingIn = SettingManager::shared().didSignIn(authorized, email);
        co_await signingIn;
        co_return std::nullopt;
    } catch (const RestError &e) {
        co_return e.message.value_or(genericFailureMessage());
    }
}

QCoro::Task<std::optional<QString>> VerifyEmailController::resendOtp()
{
    try {
        RestfulDataProviderImplement api;
        QCoro::Task<BasicResponse> sending = api.requestAuthOtp(AuthRequestOtpRequest{inputEmail, inputToken});
        const BasicResponse sent = co_await sending;
        // An answer without a success flag counts as a failure.
        if (sent.success.value_or(false))
            co_return std::nullopt;
        co_return genericFailureMessage();
    } catch (const RestError &e) {
        co_return e.message.value_or(genericFailureMessage());
    }
}
