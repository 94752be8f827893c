#include "tunneld/exclusions.h"

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcExclusions, "korvessa.tunneld.exclusions")

namespace tunneld {

namespace {

// A process held by a pid file descriptor: its number cannot go to another process while
// it lives, so what was read of it and what is written for it are about the same process.
class HeldProcess {
public:
    explicit HeldProcess(qint64 pid) : m_fd(int(::syscall(SYS_pidfd_open, pid_t(pid), 0))) {}
    ~HeldProcess()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    HeldProcess(const HeldProcess &) = delete;
    HeldProcess &operator=(const HeldProcess &) = delete;
    bool held() const { return m_fd >= 0; }
    // Signal 0 says whether it lives; refused (the service's unit keeps no CAP_KILL, and
    // the process is a user's) still means it does.
    bool alive() const { return m_fd >= 0 && (::syscall(SYS_pidfd_send_signal, m_fd, 0, nullptr, 0) == 0 || errno == EPERM); }

private:
    int m_fd;
};

// The four uids of "Uid:" in /proc/PID/status; empty when the process is not there.
QList<qint64> processUids(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (!line.startsWith("Uid:"))
            continue;
        QList<qint64> uids;
        for (const QByteArray &field : line.mid(4).simplified().split(' ')) {
            bool ok = false;
            const qint64 uid = field.toLongLong(&ok);
            if (!ok)
                return {};
            uids.append(uid);
        }
        return uids.size() == 4 ? uids : QList<qint64>{};
    }
    return {};
}

QString noSuchProcess(qint64 pid)
{
    return QStringLiteral("there is no process %1").arg(pid);
}

// Refuses, or says there is nothing to take out; held stays valid for the write.
void checkExclusion(qint64 pid, qint64 uid, const HeldProcess &held)
{
    if (const std::optional<QString> refusal = exclusionRefusal(pid, uid))
        throw std::domain_error(refusal->toStdString());
    // Read while the process was held: a number that went to another process meanwhile
    // is not taken for the one the client meant.
    if (!held.alive())
        throw std::invalid_argument(noSuchProcess(pid).toStdString());
}

// The mount point field of a mountinfo line, its octal escapes (\040 for a space) undone.
QString unescaped(const QByteArray &field)
{
    QByteArray out;
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field.at(i) == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int code = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(code));
                i += 3;
                continue;
            }
        }
        out.append(field.at(i));
    }
    return QString::fromUtf8(out);
}

} // namespace

std::optional<QString> exclusionRefusal(qint64 pid, qint64 uid)
{
    if (pid <= 0 || pid > INT_MAX)
        throw std::invalid_argument(QStringLiteral("%1 is not a process id").arg(pid).toStdString());
    if (pid == 1)
        return QStringLiteral("process 1 is not taken out of the VPN");
    const QList<qint64> uids = processUids(pid);
    if (uids.isEmpty())
        throw std::invalid_argument(noSuchProcess(pid).toStdString());
    if (uids.contains(0))
        return QStringLiteral("processes of root are not taken out of the VPN");
    for (const qint64 owner : uids)
        if (owner != uid)
            return QStringLiteral("process %1 is another user's").arg(pid);
    return std::nullopt;
}

CgroupExclusions::CgroupExclusions(QString name, QString root, QString mountInfo)
    : m_name(std::move(name)), m_root(std::move(root)), m_mountInfo(std::move(mountInfo))
{}

void CgroupExclusions::prepare()
{
    // The file system mounted last on the cgroup root is the one nftables sees there.
    QFile mounts(m_mountInfo);
    QString v2Elsewhere;
    bool v2AtRoot = false;
    if (mounts.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : mounts.readAll().split('\n')) {
            const qsizetype separator = line.indexOf(" - ");
            const QList<QByteArray> fields = line.left(separator).split(' ');
            if (separator < 0 || fields.size() < 5)
                continue;
            const QString mountPoint = unescaped(fields.at(4));
            const bool v2 = line.mid(separator + 3).startsWith("cgroup2 ");
            if (mountPoint == m_root)
                v2AtRoot = v2 && fields.at(3) == "/";
            else if (v2 && v2Elsewhere.isEmpty())
                v2Elsewhere = mountPoint;
        }
    }
    if (!v2AtRoot) {
        m_unavailable = v2Elsewhere.isEmpty()
            ? QStringLiteral("split tunnelling is not available: this system has no cgroup v2")
            : QStringLiteral("split tunnelling is not available: cgroup v2 is mounted at %1, not at %2").arg(v2Elsewhere, m_root);
        qCInfo(lcExclusions).noquote() << m_unavailable;
        return;
    }
    if (make())
        m_unavailable.clear();
}

bool CgroupExclusions::make()
{
    const QByteArray path = QFile::encodeName(m_root + QLatin1Char('/') + m_name);
    // The service's alone to write to (root's): nobody else may move a process in or out.
    if (::mkdir(path.constData(), 0755) != 0 && errno != EEXIST) {
        m_unavailable = QStringLiteral("split tunnelling is not available: the cgroup %1 cannot be made (%2)")
                            .arg(QString::fromUtf8(path), QString::fromLocal8Bit(std::strerror(errno)));
        qCWarning(lcExclusions).noquote() << m_unavailable;
        return false;
    }
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 022) != 0) {
        m_unavailable = QStringLiteral("split tunnelling is not available: %1 is not root's alone").arg(QString::fromUtf8(path));
        qCWarning(lcExclusions).noquote() << m_unavailable;
        return false;
    }
    return true;
}

QString CgroupExclusions::groupName()
{
    if (!m_unavailable.isEmpty())
        return {};
    // nftables resolves the name when the rule is loaded, and refuses a name that is not
    // there: one removed by hand is made again.
    if (!QFileInfo(m_root + QLatin1Char('/') + m_name).isDir() && !make())
        return {};
    return m_name;
}

void CgroupExclusions::exclude(qint64 pid, qint64 uid)
{
    if (!m_unavailable.isEmpty())
        throw std::runtime_error(m_unavailable.toStdString());
    const HeldProcess held(pid);
    if (!held.held() && errno == ESRCH)
        throw std::invalid_argument(noSuchProcess(pid).toStdString());
    if (!held.held())
        throw std::runtime_error(
            QStringLiteral("process %1 cannot be held: %2").arg(pid).arg(QString::fromLocal8Bit(std::strerror(errno))).toStdString());
    checkExclusion(pid, uid, held);
    if (groupName().isEmpty())
        throw std::runtime_error(m_unavailable.toStdString());
    QFile procs(m_root + QLatin1Char('/') + m_name + QStringLiteral("/cgroup.procs"));
    const QByteArray line = QByteArray::number(pid) + '\n';
    if (!procs.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || procs.write(line) != line.size()) {
        if (!held.alive())
            throw std::invalid_argument(noSuchProcess(pid).toStdString());
        throw std::runtime_error(
            QStringLiteral("process %1 cannot be taken out of the VPN: %2").arg(pid).arg(procs.errorString()).toStdString());
    }
    if (!held.alive()) {
        // It ended between the check and the write: whatever has its number now was not
        // checked, and goes back.
        QFile rootProcs(m_root + QStringLiteral("/cgroup.procs"));
        if (rootProcs.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
            rootProcs.write(line);
        throw std::invalid_argument(noSuchProcess(pid).toStdString());
    }
    qCInfo(lcExclusions).noquote() << "process" << pid << "of uid" << uid << "is outside the VPN";
}

void SimulatedExclusions::exclude(qint64 pid, qint64 uid)
{
    if (!m_unavailable.isEmpty())
        throw std::runtime_error(m_unavailable.toStdString());
    const HeldProcess held(pid);
    if (!held.held())
        throw std::invalid_argument(noSuchProcess(pid).toStdString());
    checkExclusion(pid, uid, held);
    m_excluded.insert(pid);
    qCInfo(lcExclusions).noquote() << "process" << pid << "of uid" << uid << "is outside the VPN (simulated: nothing moved)";
}

} // namespace tunneld
