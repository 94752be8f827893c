#pragma once

#include "devbackend/dev_backend.h"
#include "service/restful_data_provider_impl.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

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

// A stored session, as a sign-in at the development backend would have left it, in app
// data that holds nothing else.
inline bool storeSignedInSession(devbackend::DevBackend &backend)
{
    const QString token = signInAtDevBackend(backend);
    clearAppData();
    QDir().mkpath(appDataFolder());
    QFile prefs(appDataFolder() + QStringLiteral("/preferences.json"));
    if (!prefs.open(QIODevice::WriteOnly))
        return false;
    const QString record =
        QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("access_token"), token}}).toJson(QJsonDocument::Compact));
    return prefs.write(QJsonDocument(QJsonObject{{QStringLiteral("korvessa.keyAuthorizedAccount"), record}}).toJson()) > 0;
}
