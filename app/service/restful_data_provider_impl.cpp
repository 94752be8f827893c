/*
 * Turns the raw replies of the REST client into typed results for sign-in, renewal and sign-out.
 * Each operation awaits one request, checks the shape of the reply and decodes it, except logout,
 * which decodes nothing. The token and one-time code operations read from the top level of the
 * reply, while the session, callback and renewal operations read from under "data". Failures reach
 * the caller as exceptions; renewal and logout log them first.
 */
#include "service/restful_data_provider_impl.h"

#include "base/log_text.h"
#include "model/json_fields.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcAccount, "korvessa.account")

namespace {

QJsonObject topLevel(const RestReply &reply, const char *operation)
{
    // toObject on anything else would give an empty object without complaint, so the kind and the
    // type are checked first.
    if (reply.body.kind != RestBody::Json || !reply.body.json.isObject())
        throw DecodingError(std::string(operation) + ": the reply is not a JSON object");
    return reply.body.json.toObject();
}

// The object under "data"; missing or null "data" is a decoding error.
QJsonObject dataMember(const RestReply &reply, const char *operation)
{
    const QJsonValue data = topLevel(reply, operation).value(QStringLiteral("data"));
    if (!data.isObject())
        throw DecodingError(std::string(operation) + ": \"data\" is missing or not an object");
    return data.toObject();
}

} // namespace

// Only a reference is kept, so the client must outlive this object.
RestfulDataProviderImplement::RestfulDataProviderImplement(RestfulDataProvider &client) : m_client(client)
{}

QString RestfulDataProviderImplement::describe(const std::exception &error)
{
    // The kind and message go in, not the body of the reply. An error without a message reads
    // "RestError [unknown]: null".
    if (const auto *rest = dynamic_cast<const RestError *>(&error))
        return QStringLiteral("RestError [%1]: %2")
            .arg(RestError::kindName(rest->kind), rest->message ? logText::oneLine(*rest->message) : QStringLiteral("null"));
    if (dynamic_cast<const DecodingError *>(&error))
        return QStringLiteral("DecodingError: ") + QString::fromUtf8(error.what());
    return logText::oneLine(QString::fromUtf8(error.what()));
}

QCoro::Task<AuthRequestTokenResponse> RestfulDataProviderImplement::requestAuthToken()
{
    const RestReply reply = co_await m_client.get(RestfulAPIEndpoint::authRequestToken);
    co_return AuthRequestTokenResponse{json::text(topLevel(reply, "requestAuthToken"), "AuthRequestTokenResponse", "token")};
}

QCoro::Task<BasicResponse> RestfulDataProviderImplement::requestAuthOtp(AuthRequestOtpRequest request)
{
    QCoro::Task<RestReply> sending = m_client.post(RestfulAPIEndpoint::authRequestOtp, request.toJson());
    const RestReply reply = co_await sending;
    co_return BasicResponse{json::boolean(topLevel(reply, "requestAuthOtp"), "BasicResponse", "success")};
}

QCoro::Task<AuthVerifyOtpResponse> RestfulDataProviderImplement::verifyAuthOtp(AuthVerifyOtpRequest request)
{
    QCoro::Task<RestReply> sending = m_client.post(RestfulAPIEndpoint::authVerifyOtp, request.toJson());
    const RestReply reply = co_await sending;
    co_return AuthVerifyOtpResponse::fromJson(topLevel(reply, "verifyAuthOtp"));
}

QCoro::Task<AuthRequestNewSessionResponse> RestfulDataProviderImplement::requestAuthNewOtpSession()
{
    const RestReply reply = co_await m_client.get(RestfulAPIEndpoint::authNewSession);
    co_return AuthRequestNewSessionResponse::fromJson(dataMember(reply, "requestAuthNewOtpSession"));
}

QCoro::Task<AuthorizedData> RestfulDataProviderImplement::callbackAuthOtp(AuthCallbackRequest request)
{
    QCoro::Task<RestReply> sending = m_client.post(RestfulAPIEndpoint::authOtpCallback, request.toJson());
    const RestReply reply = co_await sending;
    co_return AuthorizedData::fromJson(dataMember(reply, "callbackAuthOtp"));
}

QCoro::Task<AuthRequestNewSessionResponse> RestfulDataProviderImplement::requestAuthNewGoogleSession()
{
    const RestReply reply = co_await m_client.get(RestfulAPIEndpoint::authGoogleNewSession);
    co_return AuthRequestNewSessionResponse::fromJson(dataMember(reply, "requestAuthNewGoogleSession"));
}

QCoro::Task<AuthorizedData> RestfulDataProviderImplement::callbackAuthGoogle(AuthCallbackRequest request)
{
    QCoro::Task<RestReply> sending = m_client.post(RestfulAPIEndpoint::authGoogleCallback, request.toJson());
    const RestReply reply = co_await sending;
    co_return AuthorizedData::fromJson(dataMember(reply, "callbackAuthGoogle"));
}

QCoro::Task<AuthorizedData> RestfulDataProviderImplement::renewAuthorization()
{
    // Decoding is inside the try as well, so a reply of the wrong shape is logged like a failed
    // request. The bare throw keeps the error's own type, which describe needs when the caller
    // logs it again.
    try {
        const RestReply reply = co_await m_client.post(RestfulAPIEndpoint::authRenewToken);
        co_return AuthorizedData::fromJson(dataMember(reply, "renewAuthorization"));
    } catch (const std::exception &e) {
        qCDebug(lcAccount).noquote() << "renewAuthorization - error = " + describe(e);
        throw;
    }
}

QCoro::Task<bool> RestfulDataProviderImplement::logout()
{
    try {
        // The body is not looked at: the result is true or an exception, never false. m_client is
        // used only before the first suspension, and nothing after it touches this object;
        // SettingManager::logout depends on that, as its own instance can be gone by the time the
        // reply arrives.
        co_await m_client.deleteSession();
        co_return true;
    } catch (const std::exception &e) {
        qCDebug(lcAccount).noquote() << "Can not logout - error = " + describe(e);
        throw;
    }
}
