/*
 * Listens to the kernel's rtnetlink groups and to logind, and turns what they say into two
 * signals. The notifier calls readMessages(), which drains the socket and starts a single-shot
 * timer whose timeout is "changed"; a wake-up goes out as "resumed" without that delay. The two
 * sources are independent: if the socket cannot be set up, a resume can still be reported.
 */
#include "tunneld/network_watch.h"

#include <QDBusConnection>
#include <QLoggingCategory>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcTunneld)

namespace tunneld {

NetworkWatch::NetworkWatch(QObject *parent) : QObject(parent)
{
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
        // Tells the destructor that there is no descriptor left to close.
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
    // The notifier must go before the descriptor it watches is closed.
    m_notifier.reset();
    if (m_socket >= 0)
        ::close(m_socket);
}

void NetworkWatch::onPrepareForSleep(bool sleeping)
{
    // logind sends true before the sleep and false after it.
    if (sleeping)
        return;
    qCInfo(lcTunneld) << "resumed from sleep";
    emit resumed();
}

void NetworkWatch::readMessages()
{
    // The bytes are read in place as nlmsghdr, so the buffer needs that type's alignment.
    alignas(nlmsghdr) char buffer[16384];
    bool relevant = false;
    // Reads until the socket has nothing more, so a whole burst leads to one start of the timer.
    for (;;) {
        const ssize_t received = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (received <= 0)
            break;
        int remaining = int(received);
        for (auto *header = reinterpret_cast<nlmsghdr *>(buffer); NLMSG_OK(header, remaining); header = NLMSG_NEXT(header, remaining)) {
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
    // Starting a running timer begins its wait again: messages at 0, 400 and 900 ms give one
    // signal at about 1900 ms.
    if (relevant)
        m_quiet.start();
}

} // namespace tunneld
