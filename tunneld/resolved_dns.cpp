/*
 * Gives a tunnel's interface its DNS through systemd-resolved on the system bus, and takes it
 * back. inUse() finds out whether resolved answers the machine's queries; configure() sets domains
 * and servers on the tunnel's link and takes the root routing domain off other links that hold it;
 * revert() resets the tunnel's link and gives those links their domains back. What was taken is
 * kept in m_takenFrom between the two. The structs and stream operators at the top define the wire
 * format, and registerTypes() must run before they are used in a call.
 */
#include "tunneld/resolved_dns.h"

#include <QCoroDBusPendingCall>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QtEndian>

#include <algorithm>

#include <net/if.h>
#include <sys/socket.h>

#include <stdexcept>

Q_DECLARE_LOGGING_CATEGORY(lcTunneld)

namespace {
// One DNS server of a link: address family and address bytes, "(iay)".
struct LinkServer {
    int family = AF_INET;
    QByteArray address;
};
// One entry of the manager's Domains: link index, domain, routing only, "(isb)".
struct ManagerDomain {
    int link = 0;
    tunneld::LinkDomain domain;
};
} // namespace

Q_DECLARE_METATYPE(LinkServer)
Q_DECLARE_METATYPE(tunneld::LinkDomain)
Q_DECLARE_METATYPE(ManagerDomain)

QDBusArgument &operator<<(QDBusArgument &out, const LinkServer &server)
{
    // The brackets make the two fields one struct on the wire instead of two loose values, and
    // their order is that of the signature.
    out.beginStructure();
    out << server.family << server.address;
    out.endStructure();
    return out;
}
const QDBusArgument &operator>>(const QDBusArgument &in, LinkServer &server)
{
    in.beginStructure();
    in >> server.family >> server.address;
    in.endStructure();
    return in;
}
QDBusArgument &operator<<(QDBusArgument &out, const tunneld::LinkDomain &domain)
{
    out.beginStructure();
    out << domain.name << domain.routingOnly;
    out.endStructure();
    return out;
}
const QDBusArgument &operator>>(const QDBusArgument &in, tunneld::LinkDomain &domain)
{
    // Reading has to mirror the writing operator: same order, same brackets.
    in.beginStructure();
    in >> domain.name >> domain.routingOnly;
    in.endStructure();
    return in;
}
QDBusArgument &operator<<(QDBusArgument &out, const ManagerDomain &entry)
{
    out.beginStructure();
    // The domain's fields are written one by one. Streaming entry.domain as a whole would open a
    // second struct and give "(i(sb))" instead of "(isb)".
    out << entry.link << entry.domain.name << entry.domain.routingOnly;
    out.endStructure();
    return out;
}
const QDBusArgument &operator>>(const QDBusArgument &in, ManagerDomain &entry)
{
    in.beginStructure();
    in >> entry.link >> entry.domain.name >> entry.domain.routingOnly;
    in.endStructure();
    return in;
}

namespace tunneld {

namespace {
const QString kService = QStringLiteral("org.freedesktop.resolve1");
const QString kPath = QStringLiteral("/org/freedesktop/resolve1");
const QString kManager = QStringLiteral("org.freedesktop.resolve1.Manager");

void registerTypes()
{
    // The initialiser of a local static runs once, so later calls cost next to nothing. The lists
    // are registered beside their elements because each is a D-Bus type of its own, such as
    // "a(sb)".
    static const bool registered = [] {
        qDBusRegisterMetaType<LinkServer>();
        qDBusRegisterMetaType<QList<LinkServer>>();
        qDBusRegisterMetaType<LinkDomain>();
        qDBusRegisterMetaType<QList<LinkDomain>>();
        qDBusRegisterMetaType<ManagerDomain>();
        qDBusRegisterMetaType<QList<ManagerDomain>>();
        return true;
    }();
    Q_UNUSED(registered);
}

// The addresses among a DNS line's entries, as resolved takes them.
QList<LinkServer> serversOf(const QStringList &dnsEntries)
{
    QList<LinkServer> servers;
    for (const QString &entry : dnsEntries) {
        // A name does not parse as an address and matches neither branch, so it is skipped here;
        // domainsOf() picks it up.
        const QHostAddress address(entry);
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            const quint32 v4 = qToBigEndian(address.toIPv4Address());
            servers.append({AF_INET, QByteArray(reinterpret_cast<const char *>(&v4), 4)});
        } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
            const Q_IPV6ADDR v6 = address.toIPv6Address();
            servers.append({AF_INET6, QByteArray(reinterpret_cast<const char *>(v6.c), 16)});
        }
    }
    return servers;
}

// The root domain, routing only ("~."), then the names among a DNS line's entries as
// search domains.
QList<LinkDomain> domainsOf(const QStringList &dnsEntries)
{
    QList<LinkDomain> domains{{QStringLiteral("."), true}};
    for (const QString &entry : dnsEntries)
        if (QHostAddress(entry).isNull())
            domains.append({entry, false});
    return domains;
}

// On the bus the root route is the name "." with the flag set; the "~" is only how it is written
// for people. Both parts must match.
bool isRootRoute(const LinkDomain &domain)
{
    return domain.routingOnly && domain.name == QLatin1String(".");
}

// Calls a method of resolved's manager and waits for its answer; throws on an error.
QCoro::Task<QDBusMessage> callManager(const char *method, QList<QVariant> arguments)
{
    // The method name is kept as a bare pointer across the wait below, so callers must pass text
    // that outlives the call, as their string literals do.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, QString::fromLatin1(method));
    call.setArguments(arguments);
    // A call without an answer within ten seconds comes back as an error message too, so it throws
    // like a refusal.
    const QDBusMessage answer = co_await QDBusConnection::systemBus().asyncCall(call, 10000);
    if (answer.type() == QDBusMessage::ErrorMessage)
        throw std::runtime_error(std::string("systemd-resolved refused ") + method + ": " + answer.errorMessage().toStdString());
    co_return answer;
}

// Every link's domains, as resolved's manager lists them.
QCoro::Task<QList<ManagerDomain>> allDomains()
{
    QDBusMessage get =
        QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({kManager, QStringLiteral("Domains")});
    const QDBusMessage answer = co_await QDBusConnection::systemBus().asyncCall(get, 10000);
    // A failed query does not throw: the list stays empty, and configure() then changes no other
    // link. In a good answer the property sits in a variant whose content is still an unread
    // QDBusArgument, hence the steps of unwrapping.
    QList<ManagerDomain> domains;
    if (answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty())
        answer.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>() >> domains;
    co_return domains;
}
} // namespace

bool ResolvedDns::resolvConfPointsAtResolved(const QString &path)
{
    // Qt gives the target as an absolute path, so a relative link such as
    // "../run/systemd/resolve/stub-resolv.conf" matches as well.
    if (QFileInfo(path).symLinkTarget().startsWith(QLatin1String("/run/systemd/resolve/")))
        return true;
    // A file that is not such a link still counts if it names resolved's local stub address as a
    // server.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray &line : file.read(64 * 1024).split('\n')) {
        // simplified() turns tabs and runs of blanks into single spaces, so the words split
        // cleanly. In a line commented out with "# " the first word is "#", and it does not match.
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words.at(0) == "nameserver" && words.at(1) == "127.0.0.53")
            return true;
    }
    return false;
}

QCoro::Task<bool> ResolvedDns::inUse()
{
    if (!resolvConfPointsAtResolved())
        co_return false;
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        co_return false;
    // The question goes to the bus daemon, not to resolved, so asking does not start the service.
    // An error or a timeout counts as not in use.
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
    ask.setArguments({kService});
    const QDBusMessage answer = co_await bus.asyncCall(ask, 5000);
    co_return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty() && answer.arguments().first().toBool();
}

QCoro::Task<> ResolvedDns::configure(QString interfaceName, QStringList dnsEntries)
{
    registerTypes();
    // An index of 0 means that no such interface exists, so the tunnel must be up before this is
    // called.
    const int link = int(::if_nametoindex(interfaceName.toLatin1().constData()));
    if (link == 0)
        throw std::runtime_error("the tunnel's interface is not there to give it DNS");
    const QList<LinkServer> servers = serversOf(dnsEntries);
    const QList<LinkDomain> domains = domainsOf(dnsEntries);
    m_configured = interfaceName;
    // The three calls run one after another, and a refusal throws and skips the rest. What was
    // already set then stays on the link until RevertLink clears it.
    QCoro::Task<QDBusMessage> callingSetLinkDomains = callManager("SetLinkDomains", {link, QVariant::fromValue(domains)});
    co_await callingSetLinkDomains;
    QCoro::Task<QDBusMessage> callingSetLinkDefaultRoute = callManager("SetLinkDefaultRoute", {link, true});
    co_await callingSetLinkDefaultRoute;
    QCoro::Task<QDBusMessage> callingSetLinkDNS = callManager("SetLinkDNS", {link, QVariant::fromValue(servers)});
    co_await callingSetLinkDNS;

    // Every name goes to the tunnel's servers alone: another link that claims them all
    // gives that up while the tunnel is up.
    const QList<ManagerDomain> all = co_await allDomains();
    // SetLinkDomains replaces a link's whole list, so all its entries are gathered before any is
    // taken out. Index 0 marks resolved's global domains, which belong to no link.
    QMap<int, QList<LinkDomain>> byLink;
    for (const ManagerDomain &entry : all)
        if (entry.link != link && entry.link != 0)
            byLink[entry.link].append(entry.domain);
    for (auto it = byLink.cbegin(); it != byLink.cend(); ++it) {
        if (std::none_of(it->cbegin(), it->cend(), isRootRoute))
            continue;
        // For a link with "." as routing only and "lan" as search domain, "lan" alone is sent
        // back, while the full pair goes into m_takenFrom.
        QList<LinkDomain> kept = *it;
        kept.removeIf(isRootRoute);
        QCoro::Task<QDBusMessage> callingSetLinkDomains = callManager("SetLinkDomains", {it.key(), QVariant::fromValue(kept)});
        co_await callingSetLinkDomains;
        // Noted only after resolved accepted the change. A list already saved is not overwritten,
        // so revert() brings back the first one even if configure() runs again in between.
        if (!m_takenFrom.contains(it.key()))
            m_takenFrom.insert(it.key(), *it);
        qCInfo(lcTunneld).noquote() << QStringLiteral("took \"~.\" off link %1 while the tunnel is up").arg(it.key());
    }
}

QCoro::Task<> ResolvedDns::revert(QString interfaceName)
{
    registerTypes();
    m_configured.clear();
    // The interface may be gone by now; the index is then 0 and only the other links are left to
    // restore.
    const int link = int(::if_nametoindex(interfaceName.toLatin1().constData()));
    try {
        if (link != 0) {
            QCoro::Task<QDBusMessage> reverting = callManager("RevertLink", {link});
            co_await reverting;
        }
    } catch (const std::exception &e) {
        // Logged and not passed on, so that a failure here does not keep the other links from
        // getting their domains back.
        qCWarning(lcTunneld) << e.what();
    }
    // The member is emptied before the waits below, so a configure() that runs during one of them
    // fills a fresh map and not the one being walked.
    const QMap<int, QList<LinkDomain>> takenFrom = std::exchange(m_takenFrom, {});
    for (const auto &[other, domains] : takenFrom.asKeyValueRange()) {
        // Each link has its own try, so one that fails does not stop the rest.
        try {
            QCoro::Task<QDBusMessage> callingSetLinkDomains = callManager("SetLinkDomains", {other, QVariant::fromValue(domains)});
            co_await callingSetLinkDomains;
        } catch (const std::exception &e) {
            qCWarning(lcTunneld) << e.what(); // the link may have gone meanwhile
        }
    }
}

} // namespace tunneld
