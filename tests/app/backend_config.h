#pragma once

#include "base/app_config.h"

// Points the client's three services and Google's endpoints at base (a loopback
// address) for this process.
inline void useBackendAt(const QString &base)
{
    QProcessEnvironment env;
    for (const char *name : {"KORVESSA_OAUTH_BASE_URL", "KORVESSA_ACCOUNT_BASE_URL", "KORVESSA_VPN_BASE_URL"})
        env.insert(QString::fromLatin1(name), base);
    env.insert(QStringLiteral("KORVESSA_GOOGLE_AUTH_URL"), base + QStringLiteral("/o/oauth2/v2/auth"));
    env.insert(QStringLiteral("KORVESSA_GOOGLE_TOKEN_URL"), base + QStringLiteral("/token"));
    AppConfig::setShared(AppConfig::load(QStringLiteral(KORVESSA_DATA_DIR "/config.json"), env));
}

// For tests that start the whole client, which reads its configuration from this
// process's environment at start-up: the three services put there (Google's endpoints at
// the account service's address) and in the configuration in force from now on.
inline void useServicesForClient(const QString &oauth, const QString &account, const QString &vpn)
{
    qputenv("KORVESSA_OAUTH_BASE_URL", oauth.toUtf8());
    qputenv("KORVESSA_ACCOUNT_BASE_URL", account.toUtf8());
    qputenv("KORVESSA_VPN_BASE_URL", vpn.toUtf8());
    qputenv("KORVESSA_GOOGLE_AUTH_URL", (account + QStringLiteral("/o/oauth2/v2/auth")).toUtf8());
    qputenv("KORVESSA_GOOGLE_TOKEN_URL", (account + QStringLiteral("/token")).toUtf8());
    AppConfig::setShared(AppConfig::load(QStringLiteral(KORVESSA_DATA_DIR "/config.json")));
}
