#pragma once

#include <QCoroTask>
#include <QString>

// The GraphQL client of the VPN service, holding the token it sends.
class GraphqlDataProvider {
public:
    static GraphqlDataProvider &shared();
    // Builds the client with the session's access token, or the placeholder token when
    // no session or no access token is stored.
    QCoro::Task<> initProvider();
    bool isInitialized() const { return m_initialized; }
    bool usesPlaceholderToken() const { return m_usesPlaceholder; }

private:
    QString m_token;
    bool m_usesPlaceholder = true;
    bool m_initialized = false;
};
