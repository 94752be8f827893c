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

bool isServerAddress(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9.:\\[\\]-]{1,261}$"));
    return form.match(text).hasMatch();
}

QJsonObject TunnelRoutes::toJson() const
{
    return {{QStringLiteral("interface"), interfaceName},
            {QStringLiteral("addresses"), QJsonArray::fromStringList(addresses)},
            {QStringLiteral("routedPrefixes"), QJsonArray::fromStringList(routedPrefixes)},
            {QStringLiteral("owner"), owner},
            {QStringLiteral("serverAddress"), serverAddress},
            {QStringLiteral("connectedSince"), connectedSince}};
}

std::optional<TunnelRoutes> TunnelRoutes::fromJson(const QJsonObject &json)
{
    TunnelRoutes routes;
    routes.interfaceName = json.value(QStringLiteral("interface")).toString();
    routes.owner = json.value(QStringLiteral("owner")).toInteger(-1);
    // Absent from the record of an older service: not known.
    if (const QString address = json.value(QStringLiteral("serverAddress")).toString(); isServerAddress(address))
        routes.serverAddress = address;
    routes.connectedSince = std::max<qint64>(0, json.value(QStringLiteral("connectedSince")).toInteger(0));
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

QByteArray guardBatch(const GuardPolicy &policy, const QString &exclusionGroup)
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
    // What must not leave outside the tunnel, the same for what this machine sends and
    // what it forwards.
    const auto refusals = [&policy](const auto &add) {
        if (policy.blockWithoutVpn || (policy.tunnel && policy.tunnel->routesEverything())) {
            // Everything belongs in the tunnel. Name servers are refused on the local
            // network too: a query there says where the user goes.
            add(QStringLiteral("meta l4proto { tcp, udp } th dport { 53, 853 } jump refuse"));
            if (policy.allowLocalNetwork)
                for (const QString &range : localRanges())
                    add(QStringLiteral("%1 daddr %2 accept").arg(family(range), range));
            add(QStringLiteral("jump refuse"));
        } else if (policy.tunnel) {
            // Only what the server routes belongs in the tunnel; the rest of the machine's
            // traffic is none of the guard's business.
            for (const QString &prefix : policy.tunnel->routedPrefixes)
                add(QStringLiteral("%1 daddr %2 jump refuse").arg(family(prefix), prefix));
        }
    };
    refusals(rule);

    // Traffic this machine forwards (containers, virtual machines, a shared connection)
    // leaves through the tunnel as the machine's own does; Docker's and libvirt's NAT of
    // it is theirs. Answers that come back through the tunnel go on to whoever asked.
    QStringList forward;
    const auto forwardRule = [&forward](const QString &text) { forward.append(QStringLiteral("\t\t") + text); };
    if (policy.tunnel) {
        forwardRule(QStringLiteral("oifname %1 accept").arg(quoted(policy.tunnel->interfaceName)));
        forwardRule(QStringLiteral("iifname %1 ct state established,related accept").arg(quoted(policy.tunnel->interfaceName)));
    }
    refusals(forwardRule);

    const bool excluding = !exclusionGroup.isEmpty();
    const QString mark = QStringLiteral("0x%1").arg(kTunnelMark, 0, 16);
    QStringList in;
    if (policy.tunnel) {
        // The tunnel's own addresses are reached through the tunnel alone (but for the
        // answers to what an app outside the VPN sent from one, below).
        for (const QString &address : policy.tunnel->addresses)
            in.append(QStringLiteral("\t\tiifname != { \"lo\", %1 } %2%3 daddr %4 drop")
                          .arg(quoted(policy.tunnel->interfaceName), excluding ? QStringLiteral("ct mark != %1 ").arg(mark) : QString(),
                               family(address), address));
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
    batch += QStringLiteral("\t}\n");
    batch += QStringLiteral("\tchain forward {\n\t\ttype filter hook forward priority filter; policy accept;\n");
    if (!forward.isEmpty())
        batch += forward.join(QLatin1Char('\n')) + QLatin1Char('\n');
    batch += QStringLiteral("\t}\n");
    if (excluding) {
        // Apps outside the VPN: their sockets' packets carry the tunnel's mark, which
        // sends them by the machine's own routes (wg-quick's rule leaves marked packets to
        // the main table) and through the guard's output chain. A route chain, so that
        // the mark takes effect on the route. Their name service queries stay unmarked:
        // they go where everyone's go, the tunnel's server.
        const QString group = QStringLiteral("socket cgroupv2 level 1 %1").arg(quoted(exclusionGroup));
        batch += QStringLiteral("\tchain exclusions {\n\t\ttype route hook output priority mangle; policy accept;\n"
                                "\t\t%1 meta l4proto { tcp, udp } th dport { 53, 853 } return\n"
                                "\t\t%1 meta mark set %2 ct mark set meta mark\n\t}\n")
                     .arg(group, mark);
        // Their answers get the mark back before the route is chosen, so that reverse
        // path filtering judges them by the routes they went out on.
        batch += QStringLiteral("\tchain exclusion_answers {\n\t\ttype filter hook prerouting priority mangle; policy accept;\n"
                                "\t\tct mark %1 meta mark set ct mark\n\t}\n")
                     .arg(mark);
        if (policy.tunnel && !policy.tunnel->addresses.isEmpty()) {
            // A socket that picked its source while the tunnel's route stood (the first
            // look-up has no mark) still carries the tunnel's address: the link's own
            // address takes its place.
            QStringList nat;
            for (const QString &address : policy.tunnel->addresses)
                nat.append(QStringLiteral("\t\tmeta mark %1 oifname != %2 %3 saddr %4 masquerade")
                               .arg(mark, quoted(policy.tunnel->interfaceName), family(address), address));
            batch += QStringLiteral("\tchain exclusion_source {\n\t\ttype nat hook postrouting priority srcnat; policy accept;\n")
                + nat.join(QLatin1Char('\n')) + QStringLiteral("\n\t}\n");
        }
    }
    batch += QStringLiteral("}\n");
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
