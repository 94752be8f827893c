#include "tunneld/leak_guard.h"

#include "tunneld/wg_quick_check.h"
#include "tunneld/wg_quick_text.h"

#include <QHostAddress>
#include <QJsonArray>

#include <algorithm>

namespace tunneld {

namespace {

// "10.66.0.7/24" as the network it names, "10.66.0.0/24"; an address without a length is
// a host. Empty for what is not an address (the checker let nothing of the kind through).
QString network(const QString &prefix)
{
    const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(
        prefix.contains(QLatin1Char('/')) ? prefix
                                          : prefix + (prefix.contains(QLatin1Char(':')) ? QStringLiteral("/128") : QStringLiteral("/32")));
    if (subnet.first.isNull())
        return {};
    const int length = subnet.second;
    if (subnet.first.protocol() == QAbstractSocket::IPv4Protocol) {
        const quint32 mask = length == 0 ? 0 : ~quint32(0) << (32 - length);
        return QHostAddress(subnet.first.toIPv4Address() & mask).toString() + QLatin1Char('/') + QString::number(length);
    }
    Q_IPV6ADDR bytes = subnet.first.toIPv6Address();
    for (int bit = length; bit < 128; ++bit)
        bytes[bit / 8] &= quint8(~(0x80 >> (bit % 8)));
    return QHostAddress(bytes).toString() + QLatin1Char('/') + QString::number(length);
}

bool isIpv6(const QString &address)
{
    return address.contains(QLatin1Char(':'));
}

QString family(const QString &address)
{
    return isIpv6(address) ? QStringLiteral("ip6") : QStringLiteral("ip");
}

QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// The private and link-local ranges and local multicast, which "Allow local network"
// lets out beside the tunnel.
const QStringList &localRanges()
{
    static const QStringList ranges{QStringLiteral("10.0.0.0/8"),         QStringLiteral("172.16.0.0/12"), QStringLiteral("192.168.0.0/16"),
                                    QStringLiteral("169.254.0.0/16"),     QStringLiteral("224.0.0.0/24"),  QStringLiteral("239.0.0.0/8"),
                                    QStringLiteral("255.255.255.255/32"), QStringLiteral("fe80::/10"),     QStringLiteral("fc00::/7"),
                                    QStringLiteral("ff02::/16"),          QStringLiteral("ff05::/16")};
    return ranges;
}

} // namespace

TunnelRoutes TunnelRoutes::fromConfig(const QString &interfaceName, const QString &wgQuickText)
{
    TunnelRoutes routes;
    routes.interfaceName = interfaceName;
    for (const QString &address : configValues(wgQuickText, QStringLiteral("Interface"), QStringLiteral("Address"))) {
        const QString host = address.section(QLatin1Char('/'), 0, 0);
        if (!host.contains(QLatin1Char('%'))) // a scoped address is link-local, no one else's to claim
            routes.addresses.append(host);
    }
    for (const QString &allowed : configValues(wgQuickText, QStringLiteral("Peer"), QStringLiteral("AllowedIPs")))
        if (const QString net = network(allowed); !net.isEmpty() && !routes.routedPrefixes.contains(net))
            routes.routedPrefixes.append(net);
    return routes;
}

bool TunnelRoutes::routesEverything() const
{
    return std::any_of(routedPrefixes.begin(), routedPrefixes.end(),
                       [](const QString &prefix) { return prefix.endsWith(QLatin1String("/0")); });
}

QJsonObject TunnelRoutes::toJson() const
{
    return {{QStringLiteral("interface"), interfaceName},
            {QStringLiteral("addresses"), QJsonArray::fromStringList(addresses)},
            {QStringLiteral("routedPrefixes"), QJsonArray::fromStringList(routedPrefixes)},
            {QStringLiteral("owner"), owner}};
}

std::optional<TunnelRoutes> TunnelRoutes::fromJson(const QJsonObject &json)
{
    TunnelRoutes routes;
    routes.interfaceName = json.value(QStringLiteral("interface")).toString();
    routes.owner = json.value(QStringLiteral("owner")).toInteger(-1);
    const auto strings = [](const QJsonValue &value, QStringList &into, bool prefixes) {
        for (const QJsonValue &item : value.toArray()) {
            const QString text = prefixes ? network(item.toString()) : item.toString();
            if (text.isEmpty() || QHostAddress(text.section(QLatin1Char('/'), 0, 0)).isNull())
                return false;
            into.append(text);
        }
        return true;
    };
    if (!isValidTunnelName(routes.interfaceName) || !strings(json.value(QStringLiteral("addresses")), routes.addresses, false)
        || !strings(json.value(QStringLiteral("routedPrefixes")), routes.routedPrefixes, true))
        return std::nullopt;
    return routes;
}

QByteArray guardBatch(const GuardPolicy &policy)
{
    const QString table = QStringLiteral("inet ") + QLatin1String(kGuardTable);
    QStringList out;
    const auto rule = [&out](const QString &text) { out.append(QStringLiteral("\t\t") + text); };
    rule(QStringLiteral("oifname \"lo\" accept"));
    if (policy.tunnel)
        rule(QStringLiteral("oifname %1 accept").arg(quoted(policy.tunnel->interfaceName)));
    // The tunnel's own encrypted packets to its server.
    rule(QStringLiteral("meta mark 0x%1 accept").arg(kTunnelMark, 0, 16));
    // What keeps the link itself working: DHCP, neighbour and router discovery, multicast
    // listener reports.
    rule(QStringLiteral("udp sport 68 udp dport 67 accept"));
    rule(QStringLiteral("udp sport 546 udp dport 547 accept"));
    rule(QStringLiteral("icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, "
                        "nd-redirect, mld-listener-query, mld-listener-report, mld-listener-done, mld2-listener-report } accept"));
    if (policy.blockWithoutVpn || (policy.tunnel && policy.tunnel->routesEverything())) {
        // Everything belongs in the tunnel. Name servers are refused on the local network
        // too: a query there says where the user goes.
        rule(QStringLiteral("meta l4proto { tcp, udp } th dport { 53, 853 } jump refuse"));
        if (policy.allowLocalNetwork)
            for (const QString &range : localRanges())
                rule(QStringLiteral("%1 daddr %2 accept").arg(family(range), range));
        rule(QStringLiteral("jump refuse"));
    } else if (policy.tunnel) {
        // Only what the server routes belongs in the tunnel; the rest of the machine's
        // traffic is none of the guard's business.
        for (const QString &prefix : policy.tunnel->routedPrefixes)
            rule(QStringLiteral("%1 daddr %2 jump refuse").arg(family(prefix), prefix));
    }

    QStringList in;
    if (policy.tunnel) {
        // The tunnel's own addresses are reached through the tunnel alone.
        for (const QString &address : policy.tunnel->addresses)
            in.append(QStringLiteral("\t\tiifname != { \"lo\", %1 } %2 daddr %3 drop")
                          .arg(quoted(policy.tunnel->interfaceName), family(address), address));
    }

    QString batch = QStringLiteral("table %1 {\n").arg(table);
    batch += QStringLiteral("\tchain refuse {\n"
                            "\t\tmeta l4proto tcp reject with tcp reset\n"
                            "\t\treject with icmpx type admin-prohibited\n"
                            "\t}\n");
    batch += QStringLiteral("\tchain output {\n\t\ttype filter hook output priority filter; policy accept;\n");
    batch += out.join(QLatin1Char('\n')) + QStringLiteral("\n\t}\n");
    batch += QStringLiteral("\tchain input {\n\t\ttype filter hook input priority filter; policy accept;\n");
    if (!in.isEmpty())
        batch += in.join(QLatin1Char('\n')) + QLatin1Char('\n');
    batch += QStringLiteral("\t}\n}\n");
    return batch.toUtf8();
}

QByteArray creatingBatch(const QByteArray &definition)
{
    return "create table inet " + QByteArray(kGuardTable) + '\n' + definition;
}

QByteArray replacingBatch(const QByteArray &definition)
{
    // Declaring the table first lets the deletion find one whether or not it was there.
    const QByteArray table = "inet " + QByteArray(kGuardTable);
    return "table " + table + "\ndelete table " + table + '\n' + definition;
}

QByteArray liftBatch()
{
    const QString table = QStringLiteral("inet ") + QLatin1String(kGuardTable);
    return QStringLiteral("table %1\ndelete table %1\n").arg(table).toUtf8();
}

} // namespace tunneld
