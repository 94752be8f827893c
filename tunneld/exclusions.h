#pragma once

#include <QSet>
#include <QString>

#include <optional>

namespace tunneld {

// The cgroup (v2, directly below the root) whose processes are outside the VPN: the guard
// marks their sockets' packets with the tunnel's firewall mark, so that they take the
// machine's own routes and pass the guard, as the tunnel's own packets do.
inline constexpr char kExclusionGroup[] = "korvessa-vpn-exclusions";
// Where nftables looks for the cgroup a "socket cgroupv2" rule names.
inline constexpr char kCgroupRoot[] = "/sys/fs/cgroup";

// Why a client of that user may not take process pid out of the VPN, or nothing when it
// may. A user takes out only its own processes: the process's real, effective, saved and
// file-system uid must all be the user's, and never root's; pid 1 never goes. Throws
// std::invalid_argument when there is no such process.
std::optional<QString> exclusionRefusal(qint64 pid, qint64 uid);

// Apps outside the VPN. Failures are thrown: std::domain_error for a refused process
// (answered "forbidden"), std::invalid_argument for one that is not there, and
// std::runtime_error otherwise (split tunnelling not available, the cgroup not written).
class Exclusions {
public:
    virtual ~Exclusions() = default;
    // Finds the cgroup, or makes it. A restarted service finds the one it made before,
    // with its processes.
    virtual void prepare() = 0;
    // Empty when apps can be taken out; otherwise why not, for the user.
    virtual QString unavailable() const = 0;
    // The cgroup's name below the cgroup root, as the guard's rule names it; empty where
    // there is none. It is there when this answers.
    virtual QString groupName() = 0;
    // Takes process pid (and the children it starts from then on) out of the VPN, for a
    // client of user uid.
    virtual void exclude(qint64 pid, qint64 uid) = 0;
};

// A cgroup below /sys/fs/cgroup, made by the service (root-owned, so only root can move
// processes into it). Where cgroup v2 is mounted elsewhere (beside the v1 controllers, at
// /sys/fs/cgroup/unified), nftables cannot name it, and split tunnelling is not available.
class CgroupExclusions : public Exclusions {
public:
    explicit CgroupExclusions(QString name = QLatin1String(kExclusionGroup), QString root = QLatin1String(kCgroupRoot),
                              QString mountInfo = QStringLiteral("/proc/self/mountinfo"));
    void prepare() override;
    QString unavailable() const override { return m_unavailable; }
    QString groupName() override;
    void exclude(qint64 pid, qint64 uid) override;

private:
    bool make();

    QString m_name;
    QString m_root;
    QString m_mountInfo;
    QString m_unavailable = QStringLiteral("split tunnelling is not available yet");
};

// Checks as the real one does and remembers the processes it was given; for the demo and
// tests without privileges. unavailableBecause makes it one that is not available.
class SimulatedExclusions : public Exclusions {
public:
    explicit SimulatedExclusions(QString unavailableBecause = {}) : m_unavailable(std::move(unavailableBecause)) {}
    void prepare() override {}
    QString unavailable() const override { return m_unavailable; }
    QString groupName() override { return m_unavailable.isEmpty() ? QString::fromLatin1(kExclusionGroup) : QString(); }
    void exclude(qint64 pid, qint64 uid) override;
    const QSet<qint64> &excluded() const { return m_excluded; }

private:
    QString m_unavailable;
    QSet<qint64> m_excluded;
};

} // namespace tunneld
