/*
 * Runs the two sign-ins of the entrance screen as coroutines that give no value on success and a
 * message to show otherwise. The e-mail path checks the address, obtains a request token and asks
 * for a code to be sent; the token stays in the controller for the screen to read afterwards. The
 * Google path signs in through the shared facility, opens a session with the service and trades
 * both results for the authorized data given to SettingManager.
 */
#include "screen/entrance/entrance_controller.h"

#include "base/app_config.h"
#include "base/log_text.h"
#include "base/my_localization.h"
#include "screen/entrance/email_validator.h"
#include "service/google/desktop_oauth_sign_in.h"
#include "service/restful_data_provider_impl.h"
#include "session/setting_manager.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcSignIn, "korvessa.signin")

QCoro::Task<std::optional<QString>> EntranceController::signInWithEmail(QString email)
{
    if (email.isEmpty())
        co_return translate(QStringLiteral("Please enter email to continue"));
    if (!isAcceptableEmail(email))
        co_return translate(QStringLiteral("Please enter a valid email to continue"));
    // Worded before the first await, so that the later returns and the handler need only this
    // local.
    const QString generic = genericFailureMessage();
    // The controller may be destroyed during an await, so the member write below goes through this
    // guarded pointer.
    QPointer<EntranceController> self(this);
    try {
        RestfulDataProviderImplement api;
        QCoro::Task<AuthRequestTokenResponse> requesting = api.requestAuthToken();
        const AuthRequestTokenResponse token = co_await requesting;
        if (!token.token)
            co_return generic;
        // Kept even when the code request below fails; a later attempt that gets a token
        // overwrites it.
        if (self)
            otpToken = token.token;
        QCoro::Task<BasicResponse> sending = api.requestAuthOtp(AuthRequestOtpRequest{email, token.token});
        const BasicResponse sent = co_await sending;
        if (sent.success.value_or(false))
            co_return std::nullopt;
        co_return generic;
    } catch (const RestError &e) {
        // Exceptions other than RestError are not caught here and reach the awaiting caller.
        co_return e.message.value_or(generic);
    }
}

QCoro::Task<std::optional<QString>> EntranceController::signInWithGoogle()
{
    // A pointer that is already set is used as it stands, without reading the configuration again.
    if (!googleSignIn) {
        DesktopOAuthSignIn::shared().setParams(GoogleSignInParams::fromConfig(AppConfig::shared()));
        googleSignIn = &DesktopOAuthSignIn::shared();
    }
    DesktopOAuthSignIn *facility = googleSignIn;
    try {
        // signIn() begins only after the sign-out has finished; if the sign-out throws, no sign-in
        // is attempted.
        QCoro::Task<> signingOut = facility->signOut();
        co_await signingOut;
        QCoro::Task<std::optional<GoogleCredentials>> signingIn = facility->signIn();
        const std::optional<GoogleCredentials> credentials = co_await signingIn;
        // Missing credentials, like missing session parameters below, fall through to the generic
        // message at the end.
        if (credentials) {
            RestfulDataProviderImplement api;
            QCoro::Task<AuthRequestNewSessionResponse> opening = api.requestAuthNewGoogleSession();
            const AuthRequestNewSessionResponse session = co_await opening;
            if (session.sessionParams) {
                AuthCallbackRequest callback;
                callback.accessToken = credentials->accessToken;
                callback.sessionParams = session.sessionParams;
                QCoro::Task<AuthorizedData> exchanging = api.callbackAuthGoogle(callback);
                const AuthorizedData authorized = co_await exchanging;
                QCoro::Task<bool> storing = SettingManager::shared().didSignIn(authorized);
                co_await storing;
                co_return std::nullopt;
            }
        }
    } catch (const std::exception &e) {
        const QString text = googleFailureText(e);
        qCDebug(lcSignIn).noquote() << "can not sign in with google - error = " + logText::oneLine(text);
        co_return text;
    }
    co_return genericFailureMessage();
}

QString EntranceController::googleFailureText(const std::exception &error)
{
    // The handler catches by base reference, so the cast can still find a RestError; one without a
    // message ends in ": null".
    if (const auto *rest = dynamic_cast<const RestError *>(&error))
        return QStringLiteral("RestError [%1]: %2").arg(RestError::kindWords(rest->kind), rest->message.value_or(QStringLiteral("null")));
    return QString::fromUtf8(error.what());
}
