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

// A tunnel's DNS, set on the machine beside wg-quick where the machine's resolver is one
// that can be told over the bus; elsewhere wg-quick hands the servers to resolvconf.
class TunnelDns {
public:
    virtual ~TunnelDns() = default;
    // Whether this resolver is the machine's: then the tunnel's DNS goes through it.
    virtual QCoro::Task<bool> inUse() = 0;
    // Gives the tunnel's link its servers and search domains (dnsEntries, as the DNS line
    // lists them) and makes it the route for every name until revert(). Throws when the
    // resolver refuses.
    virtual QCoro::Task<> configure(QString interfaceName, QStringList dnsEntries) = 0;
    // Undoes configure() (what of it is still there). Never throws.
    virtual QCoro::Task<> revert(QString interfaceName) = 0;
    // The tunnel whose DNS this set, if any.
    virtual QString configuredFor() const = 0;
};

// Through systemd-resolved over the system bus, on desktops whose /etc/resolv.conf points
// at it.
class ResolvedDns : public TunnelDns {
public:
    // Whether /etc/resolv.conf (as text at path) names systemd-resolved's stub or is one of
    // its own files.
    static bool resolvConfPointsAtResolved(const QString &path = QStringLiteral("/etc/resolv.conf"));
    // That, and org.freedesktop.resolve1 answers on the system bus.
    QCoro::Task<bool> inUse() override;

    // The link becomes the route for every name ("~." and the default route), and "~." is
    // taken off every other link until revert().
    QCoro::Task<> configure(QString interfaceName, QStringList dnsEntries) override;
    // Forgets the tunnel's link (when it is still there) and gives the other links back
    // their "~.".
    QCoro::Task<> revert(QString interfaceName) override;
    QString configuredFor() const override { return m_configured; }

private:
    QString m_configured;
    // Other links' domains as they were before "~." was taken off them, by link index.
    QMap<int, QList<LinkDomain>> m_takenFrom;
};

// Keeps what it was told and touches nothing; for tests of the driver without a bus.
class SimulatedDns : public TunnelDns {
public:
    explicit SimulatedDns(bool inUse = true) : m_inUse(inUse) {}
    QCoro::Task<bool> inUse() override { co_return m_inUse; }
    QCoro::Task<> configure(QString interfaceName, QStringList dnsEntries) override
    {
        m_configured = interfaceName;
        m_entries = dnsEntries;
        co_return;
    }
    QCoro::Task<> revert(QString interfaceName) override
    {
        if (interfaceName == m_configured)
            m_configured.clear();
        m_entries.clear();
        co_return;
    }
    QString configuredFor() const override { return m_configured; }
    QStringList entries() const { return m_entries; }

private:
    bool m_inUse;
    QString m_configured;
    QStringList m_entries;
};

} // namespace tunneld
