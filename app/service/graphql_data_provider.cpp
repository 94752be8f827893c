/*
 * Holds the current GraphQL client and replaces it whole whenever the access token changes.
 * initProvider and updateToken both end in _mainConfig, which builds a new link chain and
 * announces it with clientChanged. The two createDirect methods run a fixed document on whichever
 * client is current when they are called, and give none while no client has been built.
 */
#include "service/graphql_data_provider.h"

#include "base/app_config.h"
#include "service/my_http_overrides.h"
#include "storage/path_provider.h"

#include <QLoggingCategory>
#include <QNetworkAccessManager>

Q_LOGGING_CATEGORY(lcGraphql, "korvessa.graphql")

const char *const GraphqlDataProvider::locationsQuery = R"(query ($input: LocationsInput!) {
  locations(input: $input) {
    entries {
      country {
        code
        name
        icon
        map
      }
    }
    metadata {
      after
      before
      total_count
    }
  }
})";

// The result is looked up by the top-level field name "request_wireguard_config", so renaming or
// aliasing that field here means changing the lookup too.
const char *const GraphqlDataProvider::wireGuardConfigMutation = R"(mutation ($input: RequestWireguardConfigInput!) {
  request_wireguard_config(input: $input) {
    interface {
      address
      dns
      mtu
      table
    }
    metadata {
      created_at
      description
      expires_at
      name
    }
    peers {
      allowed_ips
      endpoint
      persistent_keepalive
      preshared_key
      public_key
    }
  }
})";

GraphqlDataProvider::GraphqlDataProvider(std::chrono::milliseconds timeLimit, QObject *parent) : QObject(parent), m_timeLimit(timeLimit)
{}

GraphqlDataProvider &GraphqlDataProvider::shared()
{
    // Created on first use and never deleted, so the reference stays valid until the process ends,
    // even while other statics are destroyed.
    static GraphqlDataProvider *provider = new GraphqlDataProvider;
    return *provider;
}

QCoro::Task<> GraphqlDataProvider::initProvider(std::optional<QString> accessToken)
{
    // Opened before the client is built: when this throws, the earlier client and token stay as
    // they were and clientChanged is not emitted.
    m_store = KeyValueBox::open(PathProvider::applicationDocumentsDirectory(), QStringLiteral("graphqlClientStore"));
    _mainConfig(accessToken.value_or(AppConfig::shared().placeholderToken));
    co_return;
}

QCoro::Task<> GraphqlDataProvider::updateToken(QString token)
{
    _mainConfig(token);
    co_return;
}

void GraphqlDataProvider::_mainConfig(const QString &token)
{
    // sharedClient belongs to the UI thread, so the first configuration must happen there. The
    // QPointer lets a destroyed manager be fetched anew.
    if (!m_network)
        m_network = MyHttpOverrides::sharedClient();
    QUrl endpoint = AppConfig::shared().vpnBaseUrl;
    // Appended to the base path, not put in its place: "/vpn" becomes "/vpn/graphql/v1". The base
    // path should carry no trailing slash, or the result has a double one.
    endpoint.setPath(endpoint.path() + QStringLiteral("/graphql/v1"));
    auto http = std::make_shared<graphql::HttpLink>(endpoint, QMap<QByteArray, QByteArray>{{"x-locale", "en"}}, m_network, m_timeLimit);
    // The lambda keeps its own copy, so a client sends the same token for life; requests under way
    // are not affected by a later update.
    auto auth = std::make_shared<graphql::AuthLink>([token] { return token; });
    // The order matters: AuthLink has to come before HttpLink, which never calls next, so a link
    // placed after it would not run.
    m_client = std::make_shared<graphql::Client>(
        std::vector<std::shared_ptr<graphql::Link>>{std::make_shared<graphql::CurlLoggerLink>(), auth, http});
    // Stored before the signal, so that a slot reading client() and currentToken() sees the new
    // pair together.
    m_token = token;
    emit clientChanged();
}

QCoro::Task<std::optional<graphql::QueryResult>> GraphqlDataProvider::createDirectQuery(QJsonObject variables)
{
    // Held here: a request finishes on the client that sent it.
    const std::shared_ptr<graphql::Client> client = m_client;
    if (!client)
        co_return std::nullopt;
    // Link failures and server errors come back inside the result and do not pass through here;
    // other exceptions are logged and handed on to the caller.
    try {
        QCoro::Task<graphql::QueryResult> running = client->run(QString::fromUtf8(locationsQuery), variables);
        const graphql::QueryResult result = co_await running;
        co_return result;
    } catch (const std::exception &e) {
        qCDebug(lcGraphql).noquote() << QStringLiteral("createDirectQuery - error = ") + QString::fromUtf8(e.what());
        throw;
    }
}

QCoro::Task<std::optional<graphql::QueryResult>> GraphqlDataProvider::createDirectMutation(
    std::function<void(const std::optional<QString> &)> onError, QJsonObject variables)
{
    const std::shared_ptr<graphql::Client> client = m_client;
    if (!client)
        co_return std::nullopt;
    // Client::run calls this only for a failed result, and before the mutation completes, so
    // onError runs ahead of the caller's co_await returning.
    const auto hook = [onError](const std::optional<graphql::OperationException> &failure) {
        qCDebug(lcGraphql).noquote() << QStringLiteral("create direct mutation - onError - result = ")
                + (failure ? failure->toString() : QString());
        if (!failure)
            return;
        // Stays empty for a transport failure such as a timeout; only errors reported by the
        // server supply a message, and just the first is used.
        std::optional<QString> message;
        if (!failure->graphqlErrors.isEmpty())
            message = failure->graphqlErrors.first().message;
        if (onError)
            onError(message);
    };
    QCoro::Task<graphql::QueryResult> running = client->run(QString::fromUtf8(wireGuardConfigMutation), variables, hook);
    const graphql::QueryResult result = co_await running;
    co_return result;
}
