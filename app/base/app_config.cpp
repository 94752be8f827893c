/*
 * Builds the client's configuration from a JSON file and the process environment, and keeps one
 * copy for the whole process. AppConfig::load() parses the file into a JSON object, then draws
 * each value through a Reader, which lets the environment win and throws ConfigError on the first
 * value it cannot accept. No partly filled configuration is ever returned. The result reaches the
 * rest of the program only after setShared(), which has to run before the first call of shared().
 */
#include "base/app_config.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

#include <optional>

namespace {

// Holds the one shared configuration. It stays empty until setShared(), which lets shared() tell
// "not loaded" from a loaded value.
std::optional<AppConfig> &sharedConfig()
{
    static std::optional<AppConfig> config;
    return config;
}

// Looks a value up by name in the environment first, then in the file's object, and validates it.
// Every getter either returns a usable value or throws, so load() needs no checks for absence.
class Reader {
public:
    Reader(QJsonObject file, QProcessEnvironment env) : m_file(std::move(file)), m_env(std::move(env)) {}

    QString text(const QString &name) const
    {
        QString value;
        // A variable that is set but blank still hides the file's value: it ends in the "is empty"
        // error below and does not fall back to the file.
        if (m_env.contains(name)) {
            value = m_env.value(name);
        } else {
            const QJsonValue v = m_file.value(name);
            if (v.isUndefined() || v.isNull())
                throw ConfigError(QStringLiteral("Configuration value %1 is missing: set it in config.json or in the environment.")
                                      .arg(name)
                                      .toStdString());
            // Numbers are not converted: an identifier made only of digits has to stand in quotes
            // in the JSON file. The message leaves the value out, since secrets are read here too.
            if (!v.isString())
                throw ConfigError(QStringLiteral("Configuration value %1 must be a text.").arg(name).toStdString());
            value = v.toString();
        }
        // Trimming comes before the empty check, so a value of spaces alone is refused as well.
        value = value.trimmed();
        if (value.isEmpty())
            throw ConfigError(QStringLiteral("Configuration value %1 is empty.").arg(name).toStdString());
        return value;
    }

    // An https address, or http on a loopback host (the development backend).
    QUrl address(const QString &name, bool baseAddress) const
    {
        QString value = text(name);
        if (baseAddress)
            while (value.endsWith(QLatin1Char('/')))
                value.chop(1);
        const QUrl url(value, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // Name and value go into one arg() call, so a percent sequence inside the address, such as
        // "%20", is not taken for a placeholder.
        if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
            throw ConfigError(
                QStringLiteral("Configuration value %1 (\"%2\") is not a valid http or https address.").arg(name, value).toStdString());
        if (scheme == QLatin1String("http") && !AppConfig::isLoopbackHost(url.host()))
            throw ConfigError(
                QStringLiteral("Configuration value %1 (\"%2\") must use https: plain http is accepted only for a loopback host.")
                    .arg(name, value)
                    .toStdString());
        // Anything appended to an address that already has a query or fragment would become part
        // of that query or fragment instead of the path.
        if (baseAddress && (url.hasQuery() || url.hasFragment()))
            throw ConfigError(QStringLiteral("Configuration value %1 (\"%2\") must be a base address without query or fragment.")
                                  .arg(name, value)
                                  .toStdString());
        return url;
    }

private:
    QJsonObject m_file;
    QProcessEnvironment m_env;
};

} // namespace

bool AppConfig::isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

AppConfig AppConfig::load(const QString &configFile, const QProcessEnvironment &environment)
{
    QJsonObject fileValues;
    QFile file(configFile);
    // A file that does not exist is no error: the object stays empty and every value must then
    // come from the environment. A file that exists but cannot be read or parsed does stop the
    // load.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw ConfigError(QStringLiteral("Configuration file %1 cannot be read: %2").arg(configFile, file.errorString()).toStdString());
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
        // Valid JSON with another top level, such as an array, is refused too, because values are
        // looked up by name.
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            throw ConfigError(QStringLiteral("Configuration file %1 is not a JSON object (%2 at offset %3).")
                                  .arg(configFile, error.errorString())
                                  .arg(error.offset)
                                  .toStdString());
        fileValues = doc.object();
    }

    const Reader r(fileValues, environment);
    AppConfig c;
    c.oauthBaseUrl = r.address(QStringLiteral("KORVESSA_OAUTH_BASE_URL"), true);
    c.accountBaseUrl = r.address(QStringLiteral("KORVESSA_ACCOUNT_BASE_URL"), true);
    c.vpnBaseUrl = r.address(QStringLiteral("KORVESSA_VPN_BASE_URL"), true);
    c.placeholderToken = r.text(QStringLiteral("KORVESSA_PLACEHOLDER_TOKEN"));
    c.googleClientId = r.text(QStringLiteral("KORVESSA_GOOGLE_CLIENT_ID"));
    c.googleClientSecret = r.text(QStringLiteral("KORVESSA_GOOGLE_CLIENT_SECRET"));
    c.googleAuthUrl = r.address(QStringLiteral("KORVESSA_GOOGLE_AUTH_URL"), false);
    c.googleTokenUrl = r.address(QStringLiteral("KORVESSA_GOOGLE_TOKEN_URL"), false);
    c.appIdentifier = r.text(QStringLiteral("KORVESSA_APP_IDENTIFIER"));
    c.tunnelSocket = r.text(QStringLiteral("KORVESSA_TUNNEL_SOCKET"));
    if (!c.tunnelSocket.startsWith(QLatin1Char('/')))
        throw ConfigError(QStringLiteral("Configuration value KORVESSA_TUNNEL_SOCKET (\"%1\") must be an absolute path.")
                              .arg(c.tunnelSocket)
                              .toStdString());

    // Pairs each option's key in firebaseOptions with the configuration name it is read from. Each
    // one goes through text(), so all of them are required.
    const QList<QPair<QString, QString>> firebase{
        {QStringLiteral("apiKey"), QStringLiteral("KORVESSA_FIREBASE_API_KEY")},
        {QStringLiteral("appId"), QStringLiteral("KORVESSA_FIREBASE_APP_ID")},
        {QStringLiteral("messagingSenderId"), QStringLiteral("KORVESSA_FIREBASE_MESSAGING_SENDER_ID")},
        {QStringLiteral("projectId"), QStringLiteral("KORVESSA_FIREBASE_PROJECT_ID")},
        {QStringLiteral("authDomain"), QStringLiteral("KORVESSA_FIREBASE_AUTH_DOMAIN")},
        {QStringLiteral("storageBucket"), QStringLiteral("KORVESSA_FIREBASE_STORAGE_BUCKET")},
        {QStringLiteral("measurementId"), QStringLiteral("KORVESSA_FIREBASE_MEASUREMENT_ID")},
    };
    for (const auto &[option, name] : firebase)
        c.firebaseOptions.insert(option, r.text(name));
    return c;
}

// The reference points into the shared storage, so a later setShared() changes what its holders
// see.
const AppConfig &AppConfig::shared()
{
    auto &config = sharedConfig();
    if (!config)
        throw ConfigError("The configuration has not been loaded.");
    return *config;
}

void AppConfig::setShared(const AppConfig &config)
{
    sharedConfig() = config;
}
