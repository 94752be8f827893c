#pragma once

#include "service/graphql/graphql_client.h"
#include "service/graphql/key_value_box.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>
#include <optional>

#include <QNetworkAccessManager>

// The VPN service's GraphQL client, rebuilt for every new access token and published
// through `client` (clientChanged).
class GraphqlDataProvider : public QObject {
    Q_OBJECT
public:
    static const char *const locationsQuery;
    static const char *const wireGuardConfigMutation;

    explicit GraphqlDataProvider(std::chrono::milliseconds timeLimit = std::chrono::seconds(5), QObject *parent = nullptr);
    static GraphqlDataProvider &shared();

    // Opens the cache box, then builds the client with the session's access token, or the
    // placeholder token when there is none (no session, or a session without one).
    QCoro::Task<> initProvider(std::optional<QString> accessToken = std::nullopt);
    QCoro::Task<> updateToken(QString token);

    std::shared_ptr<graphql::Client> client() const { return m_client; }
    // The token the current client sends (for diagnostics and tests; never logged).
    std::optional<QString> currentToken() const { return m_token; }

    // None when there is no client yet.
    QCoro::Task<std::optional<graphql::QueryResult>> createDirectQuery(QJsonObject variables);
    // onError gets the first GraphQL error's message, or none, when the result fails.
    QCoro::Task<std::optional<graphql::QueryResult>> createDirectMutation(std::function<void(const std::optional<QString> &)> onError,
                                                                          QJsonObject variables);

signals:
    void clientChanged();

private:
    void _mainConfig(const QString &token);

    std::chrono::milliseconds m_timeLimit;
    std::optional<KeyValueBox> m_store;
    std::shared_ptr<graphql::Client> m_client;
    std::optional<QString> m_token;
    QPointer<QNetworkAccessManager> m_network;
};
