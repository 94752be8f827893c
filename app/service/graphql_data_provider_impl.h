#pragma once

#include "model/supported_location.h"
#include "model/wireguard_config.h"
#include "service/graphql_data_provider.h"

#include <functional>

// The VPN service's two operations: the offered locations and a tunnel configuration.
class GraphqlDataProviderImplement {
public:
    explicit GraphqlDataProviderImplement(GraphqlDataProvider &provider = GraphqlDataProvider::shared());

    // None on failure (two console lines say why); a wrong JSON type throws DecodingError.
    QCoro::Task<std::optional<RequestLocationResponse>> createQueryGetSupportedLocations();
    // None on failure; onFailure gets the fixed translated message when the request failed.
    QCoro::Task<std::optional<WireGuardConfig>> createMutationGetWireGuardConfig(QString countryCode,
                                                                                 std::function<void(const QString &)> onFailure,
                                                                                 QString publicKey);

private:
    GraphqlDataProvider &m_provider;
};
