/*
 * Keeps the tunnel the guard is held for, mirrors it to a JSON record, and turns it and the
 * settings into a firewall batch. holdFor() and setSettings() leave the kernel's table as it is,
 * so a caller follows them with apply().
 */
#include "tunneld/guard.h"

#include "tunneld/runtime_file.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcTunneld)

namespace tunneld {

// A null exclusions gets a simulated one, so m_exclusions can be dereferenced everywhere without a
// check.
Guard::Guard(std::unique_ptr<Firewall> firewall, QString runtimeFolder, ServiceSettings settings, std::unique_ptr<Exclusions> exclusions)
    : m_firewall(std::move(firewall)),
      m_exclusions(exclusions ? std::move(exclusions)
                              : std::make_unique<SimulatedExclusions>(QStringLiteral("split tunnelling is not available"))),
      m_runtime(std::move(runtimeFolder)),
      m_settings(settings)
{
    // Found again after a restart, with the processes that were out: the guard names it.
    m_exclusions->prepare();
}

QString Guard::recordPath() const
{
    return m_runtime + QStringLiteral("/guard.json");
}

std::optional<TunnelRoutes> Guard::recorded() const
{
    // With an empty folder the path would be "/guard.json", in the root directory.
    if (m_runtime.isEmpty())
        return std::nullopt;
    QFile file(recordPath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Text that does not parse gives an empty object, not an error, so fromJson() decides.
    return TunnelRoutes::fromJson(QJsonDocument::fromJson(file.read(64 * 1024)).object());
}

void Guard::holdFor(std::optional<TunnelRoutes> tunnel)
{
    m_tunnel = std::move(tunnel);
    if (m_runtime.isEmpty())
        return;
    // Without this removal a restart would take up a tunnel that is no longer held.
    if (!m_tunnel) {
        QFile::remove(recordPath());
        return;
    }
    QDir().mkpath(m_runtime);
    QFile::setPermissions(m_runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!writeRuntimeFile(recordPath(), QJsonDocument(m_tunnel->toJson()).toJson(QJsonDocument::Compact)))
        qCWarning(lcTunneld).noquote() << "cannot write" << recordPath();
}

bool Guard::mayControl(qint64 uid) const
{
    // With owner 1000, users 1000 and 0 pass and 1001 does not; with owner -1 anyone passes.
    return uid == 0 || !m_tunnel || m_tunnel->owner < 0 || m_tunnel->owner == uid;
}

QCoro::Task<> Guard::apply()
{
    const Epoch::Ticket alive = m_lifetime.ticket();
    const GuardPolicy policy = this->policy();
    if (policy.holds()) {
        QCoro::Task<> applying = m_firewall->apply(guardBatch(policy, m_exclusions->groupName()));
        co_await applying;
    } else {
        QCoro::Task<> lifting = m_firewall->lift();
        co_await lifting;
    }
    // A firewall that throws skips this line, so m_inForce still describes the table from before.
    // The ticket was taken ahead of the wait, during which this object may have gone.
    if (alive)
        m_inForce = policy.holds();
}

} // namespace tunneld
