#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The tunnel configuration the VPN service issues. Every field is optional; fromJson is
// strict about types (DecodingError); lists of text keep numbers as decimal text and
// null as "null".
struct WireGuardInterface {
    std::optional<QStringList> address;
    std::optional<QStringList> dns;
    std::optional<qint64> mtu;
    std::optional<QString> table;
    std::optional<QString> privateKey; // "private_key"; set by the client, never sent by the service

    static WireGuardInterface fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const WireGuardInterface &) const = default;
};

struct WireGuardPeer {
    std::optional<QStringList> allowedIps; // "allowed_ips"
    std::optional<QString> endpoint; // host:port
    std::optional<qint64> persistentKeepalive; // "persistent_keepalive", seconds
    std::optional<QString> presharedKey; // "preshared_key"
    std::optional<QString> publicKey; // "public_key", the server's

    static WireGuardPeer fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const WireGuardPeer &) const = default;
};

struct ConfigMetadata {
    std::optional<qint64> createdAt; // "created_at"
    std::optional<QString> description;
    std::optional<qint64> expiresAt; // "expires_at"
    std::optional<QString> name;

    static ConfigMetadata fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const ConfigMetadata &) const = default;
};

struct WireGuardConfig {
    std::optional<WireGuardInterface> interface;
    std::optional<ConfigMetadata> metadata;
    std::optional<QList<WireGuardPeer>> peers;

    static WireGuardConfig fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const WireGuardConfig &) const = default;

    // The configuration as wg-quick text: "[Interface]" and its present keys, then one
    // "[Peer]" section per peer, each line ending in a line feed.
    QString contentString() const;
    // The first peer's endpoint (host:port), or none.
    std::optional<QString> endpoint() const;
    // The host part of endpoint() when it holds exactly one colon, or none.
    std::optional<QString> endpointWithoutPort() const;
};
