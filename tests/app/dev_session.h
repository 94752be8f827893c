/*
 * Takes an address through the whole one-time-code sign-in, each answer feeding the next request;
 * the requests go through RestfulDataProvider, and the backend argument serves only to look up the
 * code.
 */
#pragma once

#include "devbackend/dev_backend.h"
#include "service/restful_data_provider_impl.h"
#include "test_support.h"

// Signs in at the development backend by e-mail and returns the session's access token.
inline QString signInAtDevBackend(devbackend::DevBackend &backend, const QString &email = QStringLiteral("t@example.test"))
{
    RestfulDataProvider rest;
    awaitTask(rest.initProvider());
    RestfulDataProviderImplement api(rest);
    const auto token = awaitTask(api.requestAuthToken());
    awaitTask(api.requestAuthOtp({email, token.token}));
    // The code exists only once the request above has been answered.
    const auto verified = awaitTask(api.verifyAuthOtp({email, backend.lastCodeFor(email)}));
    const auto session = awaitTask(api.requestAuthNewOtpSession());
    return *awaitTask(api.callbackAuthOtp({verified.code, std::nullopt, session.sessionParams})).accessToken;
}
