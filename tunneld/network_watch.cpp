/*
 * Turns kernel rtnetlink messages and logind's sleep signal into changed and resumed. The netlink
 * socket wakes readMessages through m_notifier; it drains what is queued, drops what
 * aboutOwnInterface claims for the tunnel, and starts m_quiet if anything relevant is left. The
 * timer's timeout is what emits changed. A resume skips the timer and is passed on at once. If the
 * socket cannot be had, the object lives on and only resumes are reported.
 */
#include "tunneld/network_watch.h"

#include <QDBusConnection>
#include <QLoggingCategory>

#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcTunneld)

namespace tunneld {

NetworkWatch::NetworkWatch(std::function<QString()> ownInterface, QObject *parent)
    : QObject(parent), m_ownInterface(std::move(ownInterface))
{
    // Starting a running timer begins its second again, so relevant messages read at 0, 400 and
    // 900 ms give a single changed at about 1900 ms.
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(1000);
    connect(&m_quiet, &QTimer::timeout, this, &NetworkWatch::changed);

    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        qCWarning(lcTunneld) << "network changes cannot be followed (rtnetlink)";
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
    } else {
        m_notifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &NetworkWatch::readMessages);
    }
    // Without a system bus or logind there is no resume to hear of.
    QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                         QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                                         SLOT(onPrepareForSleep(bool)));
}

NetworkWatch::~NetworkWatch()
{
    // The notifier goes while its descriptor is still open, so that Qt never watches a closed or
    // reused number.
    m_notifier.reset();
    if (m_socket >= 0)
        ::close(m_socket);
}

void NetworkWatch::onPrepareForSleep(bool sleeping)
{
    if (sleeping)
        return;
    qCInfo(lcTunneld) << "resumed from sleep";
    emit resumed();
}

// Also refreshes m_ownIndex as a side effect. The lookup is repeated for each message because an
// interface made again under the same name can get another index.
bool NetworkWatch::aboutOwnInterface(const nlmsghdr *header, const QString &own)
{
    if (own.isEmpty())
        return false;
    // The index the interface has now; one that went keeps its last index for its own
    // messages of going.
    if (const unsigned index = ::if_nametoindex(own.toLatin1().constData()); index != 0)
        m_ownIndex = int(index);
    switch (header->nlmsg_type) {
    case RTM_NEWLINK:
    case RTM_DELLINK: {
        const auto *link = static_cast<const ifinfomsg *>(NLMSG_DATA(header));
        if (m_ownIndex != 0 && link->ifi_index == m_ownIndex)
            return true;
        // The name is compared as well because the index can be unknown: an interface that came
        // and went before its messages were read gives 0 from if_nametoindex.
        int length = int(IFLA_PAYLOAD(header));
        for (auto *attribute = IFLA_RTA(link); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length))
            if (attribute->rta_type == IFLA_IFNAME
                && QLatin1String(static_cast<const char *>(RTA_DATA(attribute))) == QLatin1String(own.toLatin1()))
                return true;
        return false;
    }
    case RTM_NEWADDR:
    case RTM_DELADDR: return m_ownIndex != 0 && int(static_cast<const ifaddrmsg *>(NLMSG_DATA(header))->ifa_index) == m_ownIndex;
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
        const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(header));
        int length = int(RTM_PAYLOAD(header));
        // RTA_NEXT lowers length as it steps, and RTA_OK ends the walk. A route without RTA_OIF is
        // not taken for the tunnel's; readMessages then judges it by its table.
        for (auto *attribute = RTM_RTA(route); RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length))
            if (attribute->rta_type == RTA_OIF && m_ownIndex != 0 && *static_cast<const int *>(RTA_DATA(attribute)) == m_ownIndex)
                return true;
        return false;
    }
    default: return false;
    }
}

void NetworkWatch::readMessages()
{
    alignas(nlmsghdr) char buffer[16384];
    bool relevant = false;
    // Asked once per call, so that all messages drained together are judged against the same name.
    const QString own = m_ownInterface ? m_ownInterface() : QString();
    for (;;) {
        const ssize_t received = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        // With MSG_DONTWAIT an empty queue gives -1 instead of blocking the event loop, which ends
        // the drain.
        if (received <= 0)
            break;
        int remaining = int(received);
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
            if (aboutOwnInterface(header, own))
                continue;
            switch (header->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK:
            case RTM_NEWADDR:
            case RTM_DELADDR: relevant = true; break;
            case RTM_NEWROUTE:
            case RTM_DELROUTE:
                // The tunnel's own routing table is wg-quick's business.
                relevant = relevant || static_cast<rtmsg *>(NLMSG_DATA(header))->rtm_table == RT_TABLE_MAIN;
                break;
            default: break;
            }
        }
    }
    if (relevant)
        m_quiet.start();
}

} // namespace tunneld
