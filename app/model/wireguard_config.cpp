/*
 * Converts the tunnel configuration between JSON and value structs, and renders it as the text
 * that WireGuard tools read. WireGuardConfig is the root and hands its interface, metadata and
 * peers to the json helpers, each with its own fromJson and toJson. contentString then works from
 * the decoded fields alone, while endpoint and endpointWithoutPort look at the first peer only.
 * Nothing is cached, so a field changed after decoding, such as the private key, shows up in the
 * next call.
 */
#include "model/wireguard_config.h"

#include "model/json_fields.h"

WireGuardInterface WireGuardInterface::fromJson(const QJsonObject &j)
{
    constexpr const char *r = "WireGuardInterface";
    // The order is that of the struct's members, not of the JSON. address and dns share a type, as
    // do table and privateKey, so a swap would compile unnoticed.
    return {json::textList(j, r, "address"), json::textList(j, r, "dns"), json::integer(j, r, "mtu"), json::text(j, r, "table"),
            json::text(j, r, "private_key")};
}

QJsonObject WireGuardInterface::toJson() const
{
    return {{QStringLiteral("address"), json::orNull(address)},
            {QStringLiteral("dns"), json::orNull(dns)},
            {QStringLiteral("mtu"), json::orNull(mtu)},
            {QStringLiteral("table"), json::orNull(table)},
            {QStringLiteral("private_key"), json::orNull(privateKey)}};
}

WireGuardPeer WireGuardPeer::fromJson(const QJsonObject &j)
{
    constexpr const char *r = "WireGuardPeer";
    return {json::textList(j, r, "allowed_ips"), json::text(j, r, "endpoint"), json::integer(j, r, "persistent_keepalive"),
            json::text(j, r, "preshared_key"), json::text(j, r, "public_key")};
}

QJsonObject WireGuardPeer::toJson() const
{
    return {{QStringLiteral("allowed_ips"), json::orNull(allowedIps)},
            {QStringLiteral("endpoint"), json::orNull(endpoint)},
            {QStringLiteral("persistent_keepalive"), json::orNull(persistentKeepalive)},
            {QStringLiteral("preshared_key"), json::orNull(presharedKey)},
            {QStringLiteral("public_key"), json::orNull(publicKey)}};
}

ConfigMetadata ConfigMetadata::fromJson(const QJsonObject &j)
{
    constexpr const char *r = "ConfigMetadata";
    // createdAt and expiresAt are both integers, and description and name both text, so only the
    // order here keeps them apart.
    return {json::integer(j, r, "created_at"), json::text(j, r, "description"), json::integer(j, r, "expires_at"),
            json::text(j, r, "name")};
}

QJsonObject ConfigMetadata::toJson() const
{
    return {{QStringLiteral("created_at"), json::orNull(createdAt)},
            {QStringLiteral("description"), json::orNull(description)},
            {QStringLiteral("expires_at"), json::orNull(expiresAt)},
            {QStringLiteral("name"), json::orNull(name)}};
}

WireGuardConfig WireGuardConfig::fromJson(const QJsonObject &j)
{
    constexpr const char *r = "WireGuardConfig";
    return {json::record<WireGuardInterface>(j, r, "interface"), json::record<ConfigMetadata>(j, r, "metadata"),
            json::recordList<WireGuardPeer>(j, r, "peers")};
}

QJsonObject WireGuardConfig::toJson() const
{
    return {{QStringLiteral("interface"), json::recordOrNull(interface)},
            {QStringLiteral("metadata"), json::recordOrNull(metadata)},
            {QStringLiteral("peers"), json::recordListOrNull(peers)}};
}

namespace {
bool hasEntries(const std::optional<QStringList> &list)
{
    // An absent list and an empty one are treated alike: both drop the whole line, so no key is
    // written without a value.
    return list && !list->isEmpty();
}
} // namespace

// The result contains the private key and any preshared keys in clear text.
QString WireGuardConfig::contentString() const
{
    QString text;
    // Each call adds its own line feed, so an empty string gives a blank line and the text ends
    // with a line feed.
    const auto line = [&text](const QString &l) { text += l + QLatin1Char('\n'); };
    const QString joint = QStringLiteral(", ");
    line(QStringLiteral("[Interface]"));
    // The section heading above is written even when there is no interface; only the keys depend
    // on it.
    if (interface) {
        if (interface->privateKey)
            line(QStringLiteral("PrivateKey = ") + *interface->privateKey);
        if (hasEntries(interface->address))
            line(QStringLiteral("Address = ") + interface->address->join(joint));
        if (hasEntries(interface->dns))
            line(QStringLiteral("DNS = ") + interface->dns->join(joint));
        if (interface->mtu)
            line(QStringLiteral("MTU = ") + QString::number(*interface->mtu));
    }
    if (peers) {
        for (const WireGuardPeer &peer : *peers) {
            // The blank line sets each peer's section apart from the one before it, or from the
            // interface section for the first peer.
            line(QString());
            line(QStringLiteral("[Peer]"));
            line(QStringLiteral("PublicKey = ") + peer.publicKey.value_or(QString()));
            if (peer.presharedKey)
                line(QStringLiteral("PresharedKey = ") + *peer.presharedKey);
            if (hasEntries(peer.allowedIps))
                line(QStringLiteral("AllowedIPs = ") + peer.allowedIps->join(joint));
            line(QStringLiteral("Endpoint = ") + peer.endpoint.value_or(QString()));
            if (peer.persistentKeepalive)
                line(QStringLiteral("PersistentKeepalive = ") + QString::number(*peer.persistentKeepalive));
        }
    }
    return text;
}

std::optional<QString> WireGuardConfig::endpoint() const
{
    // first() may not be called on an empty list, so an absent and an empty list both leave here.
    if (!peers || peers->isEmpty())
        return std::nullopt;
    return peers->first().endpoint;
}

std::optional<QString> WireGuardConfig::endpointWithoutPort() const
{
    const std::optional<QString> full = endpoint();
    if (!full)
        return std::nullopt;
    const QStringList parts = full->split(QLatin1Char(':'));
    if (parts.size() != 2)
        return std::nullopt;
    return parts.first();
}
