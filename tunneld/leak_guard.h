#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace tunneld {

// The nftables table (family inet) that keeps traffic from leaving outside the tunnel.
inline constexpr char kGuardTable[] = "korvessa-vpn";
// The firewall mark the service gives the tunnel's own encrypted packets ("FwMark"), so
// that the guard lets them out to the server. wg-quick also names its routing table for a
// full tunnel after it.
inline constexpr quint32 kTunnelMark = 0x4b56;

// What a tunnel's configuration routes, as far as the guard needs it.
struct TunnelRoutes {
    QString interfaceName;
    QStringList addresses; // the tunnel's own addresses, without prefix length
    QStringList routedPrefixes; // the peers' AllowedIPs, as network/length
    // The user whose client started the tunnel; -1 when not known (a tunnel of an older
    // service). Only that user and root may stop or replace it.
    qint64 owner = -1;
    // What a restarted service tells its clients: the server's address as the start gave
    // it (empty when not known), and when the tunnel first came up (the wall clock, ms
    // since the epoch; 0 until it has).
    QString serverAddress;
    qint64 connectedSince = 0;

    static TunnelRoutes fromConfig(const QString &interfaceName, const QString &wgQuickText);
    // A default route of either family: then everything belongs in the tunnel.
    bool routesEverything() const;

    QJsonObject toJson() const;
    static std::optional<TunnelRoutes> fromJson(const QJsonObject &json);
};

// Whether text is a server's address as a client names it: a host name or address, with
// or without its port ("vpn.example.com:51820", "[2001:db8::1]:51820").
bool isServerAddress(const QString &text);

struct GuardPolicy {
    // The tunnel the guard is held for, from a start until the user's stop; none when it is
    // held only because connections without VPN are blocked.
    std::optional<TunnelRoutes> tunnel;
    bool blockWithoutVpn = false;
    bool allowLocalNetwork = false;

    // Whether there is anything to hold.
    bool holds() const { return tunnel.has_value() || blockWithoutVpn; }
};

// The guard table for this policy, as "nft -f" reads it: what a batch of
// creatingBatch() or replacingBatch() puts in place. exclusionGroup names the cgroup (v2,
// directly below the root) whose processes are outside the VPN, and outside the guard
// with it; empty for none.
QByteArray guardBatch(const GuardPolicy &policy, const QString &exclusionGroup = {});
// The batch that makes the guard table from its definition where there is none; it
// fails where there is one.
QByteArray creatingBatch(const QByteArray &definition);
// The batch that replaces the guard table, present or not, in one transaction.
QByteArray replacingBatch(const QByteArray &definition);
// The batch that removes the guard table, present or not.
QByteArray liftBatch();

} // namespace tunneld
