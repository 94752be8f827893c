#include "tunneld/tunnel_driver.h"

#include "tunneld/leak_guard.h"
#include "tunneld/runtime_file.h"
#include "tunneld/tool_run.h"
#include "tunneld/wg_quick_text.h"

#include <QCoroLocalSocket>
#include <QCoroTimer>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <net/if.h>

Q_DECLARE_LOGGING_CATEGORY(lcTunneld)

using namespace std::chrono_literals;

namespace tunneld {

namespace {

// The comment that keeps, in a tunnel's file, the DNS line systemd-resolved was given.
constexpr char kResolvedDnsNote[] = "# DNS through systemd-resolved: ";

// Whether the interface is there; none when the kernel could not be asked (it takes a
// file descriptor, which a flooded service may not have).
std::optional<bool> interfacePresent(const QString &name)
{
    errno = 0;
    if (::if_nametoindex(name.toLatin1().constData()) != 0)
        return true;
    if (errno == ENODEV || errno == ENXIO)
        return false;
    return std::nullopt;
}

bool interfaceExists(const QString &name)
{
    return interfacePresent(name).value_or(true);
}

// Where wireguard-go runs the interface, it answers on this socket as it answers wg.
QString controlSocketPath(const QString &name)
{
    return QStringLiteral("/var/run/wireguard/") + name + QStringLiteral(".sock");
}

// The figures wireguard-go gives for the interface on its control socket; none where no
// wireguard-go runs it (the kernel's WireGuard, which wg reaches over netlink). Throws
// where it runs it and does not answer within 2 s, or answers what cannot be read: wg
// would ask the same socket. The answer holds the interface's private key: it is read by
// the parser alone and never quoted.
QCoro::Task<std::optional<PeerFigures>> askWireGuardGo(QString name)
{
    const QString path = controlSocketPath(name);
    if (!QFile::exists(path))
        co_return std::nullopt;
    const QDeadlineTimer deadline(2s);
    const auto left = [&deadline] { return std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())); };
    QLocalSocket socket;
    auto connecting = qCoro(socket).connectToServer(path, QIODevice::ReadWrite, left());
    if (const bool connected = co_await connecting; !connected)
        throw std::runtime_error("wireguard-go does not answer");
    socket.write("get=1\n\n");
    QByteArray answer;
    // The answer ends with an empty line; wireguard-go keeps the connection open.
    while (!answer.endsWith("\n\n")) {
        if (deadline.hasExpired() || answer.size() > 1024 * 1024)
            throw std::runtime_error("wireguard-go does not answer");
        auto reading = qCoro(socket).waitForReadyRead(left());
        if (const bool ready = co_await reading; !ready)
            throw std::runtime_error("wireguard-go does not answer");
        answer += socket.readAll();
    }
    const std::optional<PeerFigures> figures = parseControlSocketState(answer, QDateTime::currentSecsSinceEpoch());
    if (!figures)
        throw std::runtime_error("wireguard-go gave figures that cannot be read");
    co_return figures;
}

} // namespace

QCoro::Task<> SimulatedDriver::up(QString name, QString wgQuickConfig)
{
    const std::shared_ptr<State> state = m_state;
    co_await QCoro::sleepFor(300ms);
    // As wg-quick fails when "ip address add" meets an address listed twice.
    static const QRegularExpression addressLine(QStringLiteral("(?im)^\\s*Address\\s*=(.*)$"));
    QStringList addresses;
    for (const QString &address : addressLine.match(wgQuickConfig).captured(1).split(QLatin1Char(','), Qt::SkipEmptyParts))
        addresses.append(address.trimmed());
    if (addresses.removeDuplicates() > 0)
        throw std::runtime_error("wg-quick up failed: RTNETLINK answers: File exists");
    state->running = name;
    state->config = wgQuickConfig;
    state->upSince.start();
    state->handshakeSince.invalidate();
}

QCoro::Task<bool> SimulatedDriver::waitForHandshake(QString name, std::chrono::milliseconds)
{
    const std::shared_ptr<State> state = m_state;
    co_await QCoro::sleepFor(700ms);
    if (state->running != name)
        co_return false;
    state->handshakeSince.start();
    co_return true;
}

QCoro::Task<> SimulatedDriver::down(QString)
{
    const std::shared_ptr<State> state = m_state;
    co_await QCoro::sleepFor(200ms);
    state->running.clear();
}

std::optional<QString> SimulatedDriver::keptConfig(QString name)
{
    if (name.isEmpty() || m_state->running != name)
        return std::nullopt;
    return m_state->config;
}

QCoro::Task<std::optional<bool>> SimulatedDriver::isUp(QString name)
{
    co_return !name.isEmpty() && m_state->running == name;
}

QCoro::Task<std::optional<PeerFigures>> SimulatedDriver::figures(QString name)
{
    if (name.isEmpty() || m_state->running != name)
        co_return std::nullopt;
    const qint64 upMs = m_state->upSince.elapsed();
    PeerFigures figures;
    figures.receivedBytes = 148 + upMs * 6; // about 6 kB/s down, 2 kB/s up
    figures.sentBytes = 92 + upMs * 2;
    if (m_state->handshakeSince.isValid())
        figures.secondsSinceHandshake = (m_state->handshakeSince.elapsed() / 1000) % 120;
    co_return figures;
}

QCoro::Task<QString> SimulatedDriver::resolveHost(QString)
{
    co_return QStringLiteral("192.0.2.1");
}

WgQuickDriver::WgQuickDriver(QString runtimeFolder, std::shared_ptr<TunnelDns> dns)
    : m_folder(std::move(runtimeFolder)), m_dns(std::move(dns))
{}

QString WgQuickDriver::configPath(const QString &name) const
{
    return m_folder + QLatin1Char('/') + name + QStringLiteral(".conf");
}

QCoro::Task<> WgQuickDriver::up(QString name, QString wgQuickConfig)
{
    // An interface of that name that is up already has its file here, or is not ours:
    // either way this start must leave it and its file alone.
    if (interfaceExists(name))
        throw std::runtime_error("a network interface of that name exists already");
    if (!QDir().mkpath(m_folder)
        || !QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw std::runtime_error("the runtime folder cannot be prepared");
    // Where names are resolved by systemd-resolved, the tunnel's DNS is set on its link
    // over the bus, and wg-quick gets the text without its DNS line.
    const std::shared_ptr<TunnelDns> dns = m_dns;
    const QStringList dnsEntries = configValues(wgQuickConfig, QStringLiteral("Interface"), QStringLiteral("DNS"));
    bool throughResolved = false;
    if (!dnsEntries.isEmpty()) {
        QCoro::Task<bool> asking = dns->inUse();
        throughResolved = co_await asking;
    }
    if (throughResolved) {
        // wg-quick reads it without; the comment keeps it for a service that starts again.
        wgQuickConfig = withoutDns(wgQuickConfig) + QLatin1Char('\n') + QLatin1String(kResolvedDnsNote)
            + dnsEntries.join(QStringLiteral(", ")) + QLatin1Char('\n');
    }
    if (!writeRuntimeFile(configPath(name), wgQuickConfig.toUtf8()))
        throw std::runtime_error("the configuration file cannot be written");

    // Nothing of the driver is touched after a wait: it may be gone by then.
    const QString path = configPath(name);
    QElapsedTimer clock;
    clock.start();
    auto starting = runTool(QStringLiteral("/usr/bin/wg-quick"), {QStringLiteral("up"), path});
    const ToolOutcome outcome = co_await starting;
    // Most of a connect is wg-quick's: the log tells a slow machine from a slow service.
    qCInfo(lcTunneld).noquote() << "wg-quick up of" << name << (outcome.exitCode == 0 ? "took" : "failed after")
                                << QString::number(double(clock.nsecsElapsed()) / 1e6, 'f', 1) << "ms";
    if (outcome.exitCode != 0) {
        // What a failed or cut-off wg-quick left behind would make the next start under
        // that name fail: the interface goes with its file.
        if (interfacePresent(name) == true) {
            auto removing = runTool(QStringLiteral("/usr/bin/ip"),
                                    {QStringLiteral("link"), QStringLiteral("delete"), QStringLiteral("dev"), name}, 10s);
            co_await removing;
        }
        QFile::remove(path);
        throw std::runtime_error(("wg-quick up failed: " + lastLine(outcome.output)).toStdString());
    }
    if (!throughResolved)
        co_return;
    std::exception_ptr failure;
    try {
        co_await dns->configure(name, dnsEntries);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // A tunnel whose names would not go through it is no tunnel to keep.
        co_await dns->revert(name);
        auto stopping = runTool(QStringLiteral("/usr/bin/wg-quick"), {QStringLiteral("down"), path});
        co_await stopping;
        QFile::remove(path);
        std::rethrow_exception(failure);
    }
}

QCoro::Task<bool> WgQuickDriver::waitForHandshake(QString name, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        // Asked right after wg-quick up, and wireguard-go answers without a process to
        // start; "wg show latest-handshakes" for the kernel's WireGuard.
        std::optional<PeerFigures> figures;
        try {
            auto asking = askWireGuardGo(name);
            figures = co_await asking;
        } catch (const std::exception &) {
            co_return false;
        }
        if (figures && figures->secondsSinceHandshake)
            co_return true;
        if (!figures) {
            auto asking = runTool(QStringLiteral("/usr/bin/wg"), {QStringLiteral("show"), name, QStringLiteral("latest-handshakes")});
            const ToolOutcome outcome = co_await asking;
            if (outcome.exitCode != 0)
                co_return false;
            // "<peer key>\t<seconds since the epoch, 0 before the first handshake>"
            for (const QByteArray &line : outcome.output.split('\n')) {
                const QList<QByteArray> fields = line.split('\t');
                if (fields.size() == 2 && fields.at(1).trimmed().toLongLong() > 0)
                    co_return true;
            }
        }
        co_await QCoro::sleepFor(250ms);
    }
    co_return false;
}

QCoro::Task<> WgQuickDriver::down(QString name)
{
    const QString path = configPath(name);
    if (const std::shared_ptr<TunnelDns> dns = m_dns; dns->configuredFor() == name)
        co_await dns->revert(name);
    if (QFile::exists(path)) {
        auto stopping = runTool(QStringLiteral("/usr/bin/wg-quick"), {QStringLiteral("down"), path});
        const ToolOutcome outcome = co_await stopping;
        // The file is what takes the tunnel down later: keep it while the interface is up.
        if (outcome.exitCode == 0 || !interfaceExists(name))
            QFile::remove(path);
        if (outcome.exitCode != 0)
            throw std::runtime_error(("wg-quick down failed: " + lastLine(outcome.output)).toStdString());
    }
}

QCoro::Task<std::optional<bool>> WgQuickDriver::isUp(QString name)
{
    co_return interfacePresent(name);
}

QCoro::Task<std::optional<PeerFigures>> WgQuickDriver::figures(QString name)
{
    if (!interfaceExists(name))
        co_return std::nullopt;
    std::optional<PeerFigures> figures;
    try {
        auto asking = askWireGuardGo(name);
        figures = co_await asking;
    } catch (const std::exception &) {
        if (!interfaceExists(name)) // went down meanwhile
            co_return std::nullopt;
        throw;
    }
    if (figures)
        co_return figures;
    // The dump's first line holds the interface's private key: the output is read by
    // the parser alone and never quoted.
    auto asking = runTool(QStringLiteral("/usr/bin/wg"), {QStringLiteral("show"), name, QStringLiteral("dump")}, 5s, true);
    const ToolOutcome outcome = co_await asking;
    if (outcome.exitCode != 0) {
        if (!interfaceExists(name)) // went down meanwhile
            co_return std::nullopt;
        throw std::runtime_error("wg show failed");
    }
    figures = parseWgShowDump(outcome.output, QDateTime::currentSecsSinceEpoch());
    if (!figures)
        throw std::runtime_error("wg show gave figures that cannot be read");
    co_return figures;
}

QCoro::Task<QString> WgQuickDriver::resolveHost(QString host)
{
    // "<address>  STREAM <name>" lines, the preferred address first.
    auto asking = runTool(QStringLiteral("/usr/bin/getent"), {QStringLiteral("ahosts"), QStringLiteral("--"), host}, 5s, true);
    const ToolOutcome outcome = co_await asking;
    if (outcome.exitCode != 0)
        co_return QString();
    const QString first = QString::fromLatin1(outcome.output.left(outcome.output.indexOf('\n'))).section(QLatin1Char(' '), 0, 0);
    co_return QHostAddress(first).isNull() ? QString() : QHostAddress(first).toString();
}

QCoro::Task<> WgQuickDriver::setEndpoint(QString name, QString endpoint)
{
    auto listing = runTool(QStringLiteral("/usr/bin/wg"), {QStringLiteral("show"), name, QStringLiteral("peers")}, 5s, true);
    const ToolOutcome peers = co_await listing;
    if (peers.exitCode != 0)
        throw std::runtime_error("wg show failed");
    for (const QByteArray &peer : peers.output.split('\n')) {
        if (peer.trimmed().isEmpty())
            continue;
        auto setting = runTool(QStringLiteral("/usr/bin/wg"),
                               {QStringLiteral("set"), name, QStringLiteral("peer"), QString::fromLatin1(peer.trimmed()),
                                QStringLiteral("endpoint"), endpoint},
                               5s);
        const ToolOutcome outcome = co_await setting;
        if (outcome.exitCode != 0)
            throw std::runtime_error(("wg set failed: " + lastLine(outcome.output)).toStdString());
    }
}

QCoro::Task<> WgQuickDriver::forget(QString name)
{
    QFile::remove(configPath(name));
    if (const std::shared_ptr<TunnelDns> dns = m_dns; dns->configuredFor() == name)
        co_await dns->revert(name);
    // As "wg-quick down" would: its rules name the table that the tunnel's firewall
    // mark names (leak_guard.h).
    const QString table = QString::number(kTunnelMark);
    for (const QString &family : {QStringLiteral("-4"), QStringLiteral("-6")}) {
        for (const QStringList &rule :
             {QStringList{QStringLiteral("table"), table},
              QStringList{QStringLiteral("table"), QStringLiteral("main"), QStringLiteral("suppress_prefixlength"), QStringLiteral("0")}}) {
            for (int n = 0; n < 8; ++n) {
                auto deleting = runTool(QStringLiteral("/usr/bin/ip"),
                                        QStringList{family, QStringLiteral("rule"), QStringLiteral("delete")} + rule, 5s);
                if (const ToolOutcome deleted = co_await deleting; deleted.exitCode != 0)
                    break;
            }
        }
    }
    for (const QString &family : {QStringLiteral("ip"), QStringLiteral("ip6")}) {
        auto deleting = runTool(QStringLiteral("/usr/sbin/nft"),
                                {QStringLiteral("delete"), QStringLiteral("table"), family, QStringLiteral("wg-quick-") + name}, 5s);
        co_await deleting;
    }
    if (QFile::exists(QStringLiteral("/usr/sbin/resolvconf"))) {
        for (const QString &record : {name, QStringLiteral("tun.") + name}) {
            auto deleting = runTool(QStringLiteral("/usr/sbin/resolvconf"), {QStringLiteral("-d"), record, QStringLiteral("-f")}, 5s);
            co_await deleting;
        }
    }
}

std::optional<QString> WgQuickDriver::keptConfig(QString name)
{
    QFile file(configPath(name));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringList lines = QString::fromUtf8(file.read(64 * 1024)).split(QLatin1Char('\n'));
    QString dns;
    lines.removeIf([&dns](const QString &line) {
        if (!line.startsWith(QLatin1String(kResolvedDnsNote)))
            return false;
        dns = line.mid(qsizetype(qstrlen(kResolvedDnsNote)));
        return true;
    });
    const auto header = std::find_if(lines.cbegin(), lines.cend(), [](const QString &line) {
        return line.trimmed().compare(QLatin1String("[Interface]"), Qt::CaseInsensitive) == 0;
    });
    if (!dns.isEmpty() && header != lines.cend())
        lines.insert(header - lines.cbegin() + 1, QStringLiteral("DNS = ") + dns);
    return lines.join(QLatin1Char('\n'));
}

QString WgQuickDriver::runningTunnel()
{
    QProcess wg;
    prepareTool(wg, QStringLiteral("/usr/bin/wg"), {QStringLiteral("show"), QStringLiteral("interfaces")});
    wg.start();
    if (!wg.waitForFinished(5000))
        return {};
    for (const QByteArray &name : wg.readAllStandardOutput().simplified().split(' '))
        if (name.startsWith("korvessa_vpn_") && QFile::exists(configPath(QString::fromLatin1(name))))
            return QString::fromLatin1(name);
    return {};
}

} // namespace tunneld
