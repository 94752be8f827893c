#include "tunneld/tunnel_driver.h"

#include <QCoroProcess>
#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>

#include <net/if.h>
#include <sys/stat.h>

using namespace std::chrono_literals;

namespace tunneld {

namespace {

struct Outcome {
    int exitCode = -1;
    QByteArray output;
};

// Every tool runs from /usr/bin with a fixed environment of our own, whatever the service
// was started with.
void prepare(QProcess &process, const QString &program, const QStringList &arguments)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    // Lets wg-quick fall back to wireguard-go on kernels without the WireGuard module.
    env.insert(QStringLiteral("WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.setProgram(QStringLiteral("/usr/bin/") + program);
    process.setArguments(arguments);
}

// Output is standard output and error together, unless onlyStandardOutput: then the
// error stream is dropped.
QCoro::Task<Outcome> run(QString program, QStringList arguments, std::chrono::milliseconds limit = 60s, bool onlyStandardOutput = false)
{
    QProcess process;
    prepare(process, program, arguments);
    if (onlyStandardOutput)
        process.setStandardErrorFile(QProcess::nullDevice());
    else
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    auto waiting = qCoro(process).waitForFinished(limit);
    const bool finished = co_await waiting;
    if (!finished) {
        process.kill();
        process.waitForFinished(1000);
        co_return Outcome{-1, QByteArrayLiteral("timed out")};
    }
    co_return Outcome{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

bool interfaceExists(const QString &name)
{
    return ::if_nametoindex(name.toLatin1().constData()) != 0;
}

QString lastLine(const QByteArray &output)
{
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last()).simplified();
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

QCoro::Task<bool> SimulatedDriver::isUp(QString name)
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

WgQuickDriver::WgQuickDriver(QString runtimeFolder) : m_folder(std::move(runtimeFolder))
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
    QSaveFile file(configPath(name));
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("the configuration file cannot be written");
    ::fchmod(file.handle(), S_IRUSR | S_IWUSR);
    file.write(wgQuickConfig.toUtf8());
    if (!file.commit())
        throw std::runtime_error("the configuration file cannot be written");

    // Nothing of the driver is touched after a wait: it may be gone by then.
    const QString path = configPath(name);
    auto starting = run(QStringLiteral("wg-quick"), {QStringLiteral("up"), path});
    const Outcome outcome = co_await starting;
    if (outcome.exitCode != 0) {
        QFile::remove(path);
        throw std::runtime_error(("wg-quick up failed: " + lastLine(outcome.output)).toStdString());
    }
}

QCoro::Task<bool> WgQuickDriver::waitForHandshake(QString name, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto asking = run(QStringLiteral("wg"), {QStringLiteral("show"), name, QStringLiteral("latest-handshakes")});
        const Outcome outcome = co_await asking;
        if (outcome.exitCode != 0)
            co_return false;
        // "<peer key>\t<seconds since the epoch, 0 before the first handshake>"
        for (const QByteArray &line : outcome.output.split('\n')) {
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() == 2 && fields.at(1).trimmed().toLongLong() > 0)
                co_return true;
        }
        co_await QCoro::sleepFor(250ms);
    }
    co_return false;
}

QCoro::Task<> WgQuickDriver::down(QString name)
{
    const QString path = configPath(name);
    if (QFile::exists(path)) {
        auto stopping = run(QStringLiteral("wg-quick"), {QStringLiteral("down"), path});
        const Outcome outcome = co_await stopping;
        // The file is what takes the tunnel down later: keep it while the interface is up.
        if (outcome.exitCode == 0 || !interfaceExists(name))
            QFile::remove(path);
        if (outcome.exitCode != 0)
            throw std::runtime_error(("wg-quick down failed: " + lastLine(outcome.output)).toStdString());
    }
}

QCoro::Task<bool> WgQuickDriver::isUp(QString name)
{
    auto asking = run(QStringLiteral("wg"), {QStringLiteral("show"), name});
    const Outcome outcome = co_await asking;
    co_return outcome.exitCode == 0;
}

QCoro::Task<std::optional<PeerFigures>> WgQuickDriver::figures(QString name)
{
    if (!interfaceExists(name))
        co_return std::nullopt;
    // The dump's first line holds the interface's private key: the output is read by
    // the parser alone and never quoted.
    auto asking = run(QStringLiteral("wg"), {QStringLiteral("show"), name, QStringLiteral("dump")}, 5s, true);
    const Outcome outcome = co_await asking;
    if (outcome.exitCode != 0) {
        if (!interfaceExists(name)) // went down meanwhile
            co_return std::nullopt;
        throw std::runtime_error("wg show failed");
    }
    const std::optional<PeerFigures> figures = parseWgShowDump(outcome.output, QDateTime::currentSecsSinceEpoch());
    if (!figures)
        throw std::runtime_error("wg show gave figures that cannot be read");
    co_return figures;
}

void WgQuickDriver::forget(QString name)
{
    QFile::remove(configPath(name));
}

QString WgQuickDriver::runningTunnel()
{
    QProcess wg;
    prepare(wg, QStringLiteral("wg"), {QStringLiteral("show"), QStringLiteral("interfaces")});
    wg.start();
    if (!wg.waitForFinished(5000))
        return {};
    for (const QByteArray &name : wg.readAllStandardOutput().simplified().split(' '))
        if (name.startsWith("korvessa_vpn_") && QFile::exists(configPath(QString::fromLatin1(name))))
            return QString::fromLatin1(name);
    return {};
}

} // namespace tunneld
