#pragma once

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tunneld {

// A search domain of one link as systemd-resolved keeps it: "~." is the root domain,
// routing only.
struct LinkDomain {
    QString name;
    bool routingOnly = false;
    bool operator==(const LinkDomain &) const = default;
};

// A tunnel's DNS through systemd-resolved over the system bus, on desktops whose
// /etc/resolv.conf points at it; elsewhere wg-quick hands the servers to resolvconf.
class ResolvedDns {
public:
    // Whether /etc/resolv.conf (as text at path) names systemd-resolved's stub or is one of
    // its own files.
    static bool resolvConfPointsAtResolved(const QString &path = QStringLiteral("/etc/resolv.conf"));
    // That, and org.freedesktop.resolve1 answers on the system bus.
    static QCoro::Task<bool> inUse();

    // Gives the tunnel's link its servers and search domains (dnsEntries, as the DNS line
    // lists them), makes it the route for every name ("~." and the default route), and
    // takes "~." off every other link until revert(). Throws when resolved refuses.
    QCoro::Task<> configure(QString interfaceName, QStringList dnsEntries);
    // Forgets the tunnel's link (when it is still there) and gives the other links back
    // their "~.". Never throws.
    QCoro::Task<> revert(QString interfaceName);
    // The tunnel whose DNS this set, if any.
    QString configuredFor() const { return m_configured; }

private:
    QString m_configured;
    // Other links' domains as they were before "~." was taken off them, by link index.
    QMap<int, QList<LinkDomain>> m_takenFrom;
};

} // namespace tunneld
