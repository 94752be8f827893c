#include "screen/entrance/entrance_controller.h"

#include "service/restful_data_provider_impl.h"
#include "utils/email_validator.h"
#include "utils/my_localization.h"

#include <QPointer>

QCoro::Task<std::optional<QString>> EntranceController::signInWithEmail(QString email)
{
    if (email.isEmpty())
        co_return translate(QStringLiteral("Please enter email to continue"));
    if (!isAcceptableEmail(email))
        co_return translate(QStringLiteral("Please enter a valid email to continue"));
    const QString generic = translate(QStringLiteral("Something went wrong. Please try again later"));
    QPointer<EntranceController> self(this);
    try {
        RestfulDataProviderImplement api;
        QCoro::Task<AuthRequestTokenResponse> requesting = api.requestAuthToken();
        const AuthRequestTokenResponse token = co_await requesting;
        if (!token.token)
            co_return generic;
        if (self)
            otpToken = token.token;
        QCoro::Task<BasicResponse> sending = api.requestAuthOtp(AuthRequestOtpRequest{email, token.token});
        const BasicResponse sent = co_await sending;
        if (sent.success.value_or(false))
            co_return std::nullopt;
        co_return generic;
    } catch (const RestError &e) {
        co_return e.message.value_or(generic);
    }
}
