#pragma once

#include "tunneld/exclusions.h"
#include "tunneld/firewall.h"
#include "tunneld/leak_guard.h"
#include "tunneld/service_settings.h"
#include "tunneld/waits.h"

#include <QCoroTask>

#include <memory>
#include <optional>

namespace tunneld {

// The leak guard as the service holds it: the tunnel it is held for (from a start until
// the user's stop), the settings that shape it, and whether the table is in force. The
// tunnel is recorded in the runtime folder (guard.json), so that a restarted service
// holds the same guard.
class Guard {
public:
    // runtimeFolder empty: nothing is recorded. exclusions: the apps outside the VPN, whose
    // cgroup the guard names (none: split tunnelling is not available).
    Guard(std::unique_ptr<Firewall> firewall, QString runtimeFolder, ServiceSettings settings, std::unique_ptr<Exclusions> exclusions = {});

    // The tunnel an earlier run held the guard for, from its record.
    std::optional<TunnelRoutes> recorded() const;

    // Holds the guard for the tunnel an earlier run recorded, if any, as the kernel still does.
    void holdRecorded() { m_tunnel = recorded(); }
    const std::optional<TunnelRoutes> &tunnel() const { return m_tunnel; }
    // Holds the guard for that tunnel (none: for no tunnel) and records it; apply() puts it
    // in place.
    void holdFor(std::optional<TunnelRoutes> tunnel);
    const ServiceSettings &settings() const { return m_settings; }
    void setSettings(const ServiceSettings &settings) { m_settings = settings; }
    GuardPolicy policy() const { return {m_tunnel, m_settings.blockWithoutVpn, m_settings.allowLocalNetwork}; }
    bool inForce() const { return m_inForce; }
    Exclusions &exclusions() { return *m_exclusions; }
    const Exclusions &exclusions() const { return *m_exclusions; }

    // Whether that user may stop or replace the tunnel: its owner and root, anyone when
    // there is none.
    bool mayControl(qint64 uid) const;

    // Puts the guard the policy calls for in place, or lifts it. Throws the firewall's
    // failure; the table in the kernel is then the one before.
    QCoro::Task<> apply();

private:
    QString recordPath() const;

    std::unique_ptr<Firewall> m_firewall;
    std::unique_ptr<Exclusions> m_exclusions;
    QString m_runtime;
    ServiceSettings m_settings;
    std::optional<TunnelRoutes> m_tunnel;
    bool m_inForce = false;
    Epoch m_lifetime;
};

} // namespace tunneld
