#pragma once

#include "model/api/request/auth_requests.h"
#include "model/api/response/auth_responses.h"
#include "model/authorized_data.h"
#include "service/restful_data_provider.h"

#include <QCoroTask>

// The account operations of the OAuth and account services. Each fails with a
// RestError or, when the reply does not have the expected shape, a DecodingError.
class RestfulDataProviderImplement {
public:
    explicit RestfulDataProviderImplement(RestfulDataProvider &client = RestfulDataProvider::shared());

    QCoro::Task<AuthRequestTokenResponse> requestAuthToken();
    QCoro::Task<BasicResponse> requestAuthOtp(AuthRequestOtpRequest request);
    QCoro::Task<AuthVerifyOtpResponse> verifyAuthOtp(AuthVerifyOtpRequest request);
    QCoro::Task<AuthRequestNewSessionResponse> requestAuthNewOtpSession();
    QCoro::Task<AuthorizedData> callbackAuthOtp(AuthCallbackRequest request);
    QCoro::Task<AuthRequestNewSessionResponse> requestAuthNewGoogleSession();
    QCoro::Task<AuthorizedData> callbackAuthGoogle(AuthCallbackRequest request);
    // Logs a failure, then passes it on.
    QCoro::Task<AuthorizedData> renewAuthorization();
    // Logs "Can not logout - error = ..." on failure, then passes it on.
    QCoro::Task<bool> logout();

    // A one-line description of a failure that holds no token: for a REST error its
    // type, kind and message.
    static QString describe(const std::exception &error);

private:
    RestfulDataProvider &m_client;
};
