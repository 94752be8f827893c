#pragma once

#include "utils/app_config.h"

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
