/*
 * Turns the provider's raw results into typed models. Both operations build the variables, await
 * the provider, pick one named member out of the data with member and hand it to a fromJson. A
 * failed result carries no data, so failures, a missing client and a null member all end as none,
 * while a member of the wrong type throws.
 */
#include "service/graphql_data_provider_impl.h"

#include "base/log_text.h"
#include "base/my_localization.h"
#include "model/decoding_error.h"

#include <QLoggingCategory>
#include <QTextStream>

Q_LOGGING_CATEGORY(lcVpnService, "korvessa.vpnservice")

namespace {
QString orNullText(const std::optional<QString> &text)
{
    return text ? logText::oneLine(*text) : QStringLiteral("null");
}

// The member of a result's data, when present and not null.
std::optional<QJsonObject> member(const std::optional<graphql::QueryResult> &result, const char *name)
{
    // Covers both the provider without a client and the failed result, whose data is left unset.
    if (!result || !result->data)
        return std::nullopt;
    const QJsonValue value = result->data->value(QLatin1String(name));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    // Thrown rather than returned as none, so that an answer of the wrong shape is not mistaken
    // for an empty one.
    if (!value.isObject())
        throw DecodingError(std::string("\"") + name + "\" is not an object");
    return value.toObject();
}
} // namespace

GraphqlDataProviderImplement::GraphqlDataProviderImplement(GraphqlDataProvider &provider) : m_provider(provider)
{}

QCoro::Task<std::optional<RequestLocationResponse>> GraphqlDataProviderImplement::createQueryGetSupportedLocations()
{
    // The query declares $input as non-null, so an empty object has to be sent even though there
    // is nothing to filter by.
    const QJsonObject variables{{QStringLiteral("input"), QJsonObject()}};
    const std::optional<graphql::QueryResult> result = co_await m_provider.createDirectQuery(variables);
    if (const auto locations = member(result, "locations"))
        co_return RequestLocationResponse::fromJson(*locations);

    std::optional<QString> first;
    std::optional<QString> transport;
    if (result && result->exception) {
        if (!result->exception->graphqlErrors.isEmpty())
            first = result->exception->graphqlErrors.first().message;
        if (result->exception->linkException)
            transport = result->exception->linkException->toString();
    }
    QTextStream console(stdout);
    console << "get locations - error 1 = " << orNullText(first) << Qt::endl;
    console << "get locations - error 2 = " << orNullText(transport) << Qt::endl;
    co_return std::nullopt;
}

QCoro::Task<std::optional<WireGuardConfig>> GraphqlDataProviderImplement::createMutationGetWireGuardConfig(
    QString countryCode, std::function<void(const QString &)> onFailure, QString publicKey)
{
    // The keys must match the fields of the mutation's input type, hence the snake case.
    const QJsonObject variables{
        {QStringLiteral("input"), QJsonObject{{QStringLiteral("country_code"), countryCode}, {QStringLiteral("public_key"), publicKey}}}};
    // Runs only when the request itself failed. With no client yet, or a null configuration in a
    // good answer, the caller gets none without a call to onFailure, so the returned value has to
    // be checked as well.
    const auto onError = [onFailure](const std::optional<QString> &message) {
        qCDebug(lcVpnService).noquote() << QStringLiteral("createMutationGetWireGuardConfig - error = ") + orNullText(message);
        // The service's own wording never reaches the user.
        if (onFailure)
            onFailure(translate(QStringLiteral("Can NOT get wireguard configure. Please try again later")));
    };
    const std::optional<graphql::QueryResult> result = co_await m_provider.createDirectMutation(onError, variables);
    if (const auto config = member(result, "request_wireguard_config"))
        co_return WireGuardConfig::fromJson(*config);
    co_return std::nullopt;
}
