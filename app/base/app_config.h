#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <stdexcept>

// A configuration value is missing or unusable; the message names it.
class ConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The client's configuration: data/config.json, each value overridable by the
// environment variable of the same name.
struct AppConfig {
    QUrl oauthBaseUrl;
    QUrl accountBaseUrl;
    QUrl vpnBaseUrl;
    QString placeholderToken;
    QString googleClientId;
    QString googleClientSecret;
    QUrl googleAuthUrl;
    QUrl googleTokenUrl;
    QString appIdentifier;
    QString tunnelSocket;
    // apiKey, appId, messagingSenderId, projectId, authDomain, storageBucket, measurementId
    QVariantMap firebaseOptions;

    // Throws ConfigError naming the first value that is missing or malformed.
    static AppConfig load(const QString &configFile, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

    static const AppConfig &shared();
    static void setShared(const AppConfig &config);
    static bool isLoopbackHost(const QString &host);
};
