// Measures the client against a bare Qt Quick window: time to the first presented frame,
// peak memory once the home screen with its locations is up, and CPU use while connected.
// Run through bench/run, which provides a display (Xvfb) and prints the figures.
#include "app/backend_config.h"
#include "app/dev_session.h"
#include "automation_client.h"
#include "devbackend/dev_backend.h"
#include "e2e/desktop_standins.h"
#include "private_session_bus.h"
#include "real_peer.h"

#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <time.h>
#include <unistd.h>

namespace {
QString binDir;

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        // A millisecond between looks, in which this thread's events (the development
        // backend's requests among them) are handled as they come.
        QEventLoop between;
        QTimer::singleShot(1, Qt::PreciseTimer, &between, &QEventLoop::quit);
        between.exec();
    }
    return true;
}

void pause(int ms)
{
    waitUntil([] { return false; }, ms);
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

double monotonicMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// With --phases: each start-up line the client logs, with its times after the process
// started, in the order of the first run.
struct Phases {
    QStringList order;
    QHash<QString, QList<double>> times;

    void add(const QByteArray &errors, double startMs)
    {
        for (const QByteArray &raw : errors.split('\n')) {
            // "%{time boot} %{category}: %{message}"; the boot time is the monotonic clock's.
            const QByteArray line = raw.trimmed();
            const qsizetype space = line.indexOf(' ');
            bool ok = false;
            const double atMs = line.left(space).toDouble(&ok) * 1e3;
            if (!ok || space < 0)
                continue;
            const QString text = QString::fromUtf8(line.mid(space + 1));
            if (!times.contains(text))
                order << text;
            times[text] << atMs - startMs;
        }
    }

    void print(const char *title) const
    {
        std::printf("%s (median ms after the process started):\n", title);
        for (const QString &text : order)
            std::printf("  %7.1f  %s (%lld of the runs)\n", median(times.value(text)), qPrintable(text.left(100)),
                        static_cast<long long>(times.value(text).size()));
    }
};
Phases phases, bareSoftwarePhases;
bool measurePhases = false;

// Starts program and returns the milliseconds until it reports its first frame.
double startUntilFirstFrame(QProcess &process, const QString &program, const QProcessEnvironment &env, Phases *record = nullptr,
                            const QStringList &wrapper = {}, const QStringList &arguments = {})
{
    QProcessEnvironment used = env;
    if (record) {
        used.insert(QStringLiteral("QT_MESSAGE_PATTERN"), QStringLiteral("%{time boot} %{category}: %{message}"));
        used.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false;korvessa.*.debug=true"));
    }
    process.setProcessEnvironment(used);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    QByteArray errors;
    QObject::connect(&process, &QProcess::readyReadStandardError, &process, [&] { errors += process.readAllStandardError(); });
    QElapsedTimer clock;
    const double startMs = monotonicMs();
    clock.start();
    if (wrapper.isEmpty())
        process.start(program, arguments);
    else
        process.start(wrapper.first(), wrapper.mid(1) << program << arguments);
    if (!waitUntil([&] { return errors.contains("first frame presented"); }, 30000)) {
        std::fprintf(stderr, "%s never showed a frame:\n%s\n", qPrintable(program), errors.constData());
        std::exit(1);
    }
    const double ms = double(clock.nsecsElapsed()) / 1e6;
    QObject::disconnect(&process, &QProcess::readyReadStandardError, nullptr, nullptr);
    if (record)
        record->add(errors.left(errors.indexOf("first frame presented") + 21), startMs);
    return ms;
}

void stop(QProcess &process)
{
    process.terminate();
    if (!process.waitForFinished(3000))
        process.kill();
    process.waitForFinished(3000);
}

// A memory field of /proc/PID/status ("VmHWM:", "VmRSS:"), in KiB; -1 when it is not there.
qint64 statusKiB(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

qint64 peakKiB(qint64 pid)
{
    return statusKiB(pid, "VmHWM:");
}

qint64 residentKiB(qint64 pid)
{
    return statusKiB(pid, "VmRSS:");
}

double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    stat.open(QIODevice::ReadOnly);
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // utime and stime are the 14th and 15th fields of the line, 12th and 13th after the name.
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The share of one core, in per cent, that pid uses over the next seconds.
double cpuPercentOver(qint64 pid, int seconds)
{
    const double before = cpuSeconds(pid);
    pause(seconds * 1000);
    return 100.0 * (cpuSeconds(pid) - before) / seconds;
}

// The desktop the client runs on: a session bus with a panel that shows its icon and a
// notification server, as on a desktop where people use it.
QString desktopBusAddress;

// A home folder of its own, optionally holding a session issued by the backend.
QProcessEnvironment clientEnvironment(const QTemporaryDir &home, const devbackend::DevBackend &backend, const QString &socket)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString base = backend.baseUrl().toString();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    for (const char *name : {"KORVESSA_OAUTH_BASE_URL", "KORVESSA_ACCOUNT_BASE_URL", "KORVESSA_VPN_BASE_URL"})
        env.insert(QString::fromLatin1(name), base);
    env.insert(QStringLiteral("KORVESSA_TUNNEL_SOCKET"), socket);
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false;korvessa.host.debug=true"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), desktopBusAddress);
    return env;
}

void storeSession(const QTemporaryDir &home, devbackend::DevBackend &backend)
{
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    const QString token = signInAtDevBackend(backend);
    const QString folder = home.path() + QStringLiteral("/data/Korvessa/Korvessa VPN");
    QDir().mkpath(folder);
    QFile prefs(folder + QStringLiteral("/preferences.json"));
    prefs.open(QIODevice::WriteOnly);
    const QString record =
        QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("access_token"), token}}).toJson(QJsonDocument::Compact));
    prefs.write(QJsonDocument(QJsonObject{{QStringLiteral("korvessa.keyAuthorizedAccount"), record}}).toJson());
}

// Brings the simulated tunnel up before the client starts, as a tunnel left up would be.
void connectSimulatedTunnel(const QString &socketPath)
{
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(3000)) {
        std::fprintf(stderr, "korvessa-tunneld is not there\n");
        std::exit(1);
    }
    const QByteArray key = QByteArray(32, 'k').toBase64();
    const QString config = QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = 10.66.0.2/32\n\n[Peer]\nPublicKey = %1\n"
                                          "AllowedIPs = 10.66.0.1/32\nEndpoint = 127.0.0.1:51820\n")
                               .arg(QString::fromLatin1(key));
    socket.write(R"({"id":1,"method":"initialize","args":{"win32ServiceName":"korvessa_vpn_DE"}})"
                 "\n");
    socket.write(QJsonDocument(QJsonObject{{QStringLiteral("id"), 2},
                                           {QStringLiteral("method"), QStringLiteral("start")},
                                           {QStringLiteral("args"),
                                            QJsonObject{{QStringLiteral("wgQuickConfig"), config},
                                                        {QStringLiteral("serverAddress"), QStringLiteral("127.0.0.1")},
                                                        {QStringLiteral("providerBundleIdentifier"), QStringLiteral("bench")}}}})
                     .toJson(QJsonDocument::Compact)
                 + "\n");
    QByteArray seen;
    if (!waitUntil(
            [&] {
                socket.waitForReadyRead(5);
                seen += socket.readAll();
                return seen.contains("\"connected\"");
            },
            10000)) {
        std::fprintf(stderr, "the simulated tunnel did not come up:\n%s\n", seen.constData());
        std::exit(1);
    }
}

// wg-quick on the tunnel's side, as korvessa-tunneld runs it: in the client namespace the
// scripts made (never the machine's own), on a kernel without WireGuard through wireguard-go.
void wgQuick(const QString &action, const QString &file)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList command{QStringLiteral("wg-quick"), action, file};
    if (const QString ns = qEnvironmentVariable("KORVESSA_REAL_TUNNEL_CLIENT_NETNS"); !ns.isEmpty())
        command = QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns} + command;
    process.start(command.first(), command.mid(1));
    process.waitForFinished(60000);
}

// korvessa-tunneld's wg-quick up runs, in the order of its log: how long each took, or -1
// for one that failed.
QList<double> serviceWgQuickUpMs()
{
    QFile log(qEnvironmentVariable("KORVESSA_TUNNELD_LOG"));
    QList<double> ms;
    if (!log.open(QIODevice::ReadOnly))
        return ms;
    static const QRegularExpression run(QStringLiteral("wg-quick up of \\S+ (took|failed after) ([0-9.]+) ms"));
    for (const QByteArray &line : log.readAll().split('\n'))
        if (const QRegularExpressionMatch match = run.match(QString::fromUtf8(line)); match.hasMatch())
            ms << (match.captured(1) == QLatin1String("took") ? match.captured(2).toDouble() : -1.0);
    return ms;
}

// Press to "connected" on screen with the real peer, against wg-quick up of the same file.
void connectFigure(devbackend::DevBackend &backend, const QString &socket, const QString &runtime, int connects, int idleSeconds)
{
    QTemporaryDir home, files;
    storeSession(home, backend);
    QProcessEnvironment env = clientEnvironment(home, backend, socket);
    env.insert(QStringLiteral("KORVESSA_AUTOMATION_SOCKET"), files.filePath(QStringLiteral("automation.sock")));
    QProcess c;
    startUntilFirstFrame(c, QStringLiteral(KORVESSA_BIN_DIR "/korvessa_vpn"), env);
    AutomationClient ui;
    ui.connectTo(files.filePath(QStringLiteral("automation.sock")));
    waitUntil([&] { return ui.text(QStringLiteral("locationName")) == QLatin1String("Germany"); }, 20000);
    pause(1000);
    QList<double> clientMs, wgQuickMs, backendMs, serviceUpMs;
    // The backend answers a configuration once the peer has learnt the client's key: that
    // wait (an "ip netns exec ... wg set" here) is the server's, not the client's.
    double issuedAtMs = 0;
    QObject listening;
    QObject::connect(&backend, &devbackend::DevBackend::configIssued, &listening, [&issuedAtMs] { issuedAtMs = monotonicMs(); });
    const auto configRequestedAtMs = [&backend] {
        for (auto it = backend.requests().crbegin(); it != backend.requests().crend(); ++it)
            if (it->body.contains("request_wireguard_config"))
                return it->receivedAtMs;
        return 0.0;
    };
    const qint64 tunneldPid = qEnvironmentVariableIntValue("KORVESSA_BENCH_TUNNELD_PID");
    const qint64 tunneldAtRestKiB = tunneldPid > 0 ? residentKiB(tunneldPid) : -1;
    qint64 tunneldUpKiB = -1;
    const QString kept = files.filePath(QStringLiteral("korvessa_vpn_DE.conf"));
    for (int i = 0; i < connects; ++i) {
        QElapsedTimer clock;
        issuedAtMs = 0;
        const qsizetype upRunsBefore = serviceWgQuickUpMs().size();
        clock.start();
        ui.ask({{"cmd", "tap"}, {"name", "actionButton"}});
        if (!waitUntil([&] { return ui.text(QStringLiteral("actionTitle")) == QLatin1String("Disconnect"); }, 30000)) {
            std::fprintf(stderr, "the client did not connect\n");
            std::exit(1);
        }
        clientMs << double(clock.nsecsElapsed()) / 1e6;
        backendMs << (issuedAtMs > 0 ? issuedAtMs - configRequestedAtMs() : 0.0);
        // The service logs its wg-quick run before it reports "connected"; a connect that
        // needed more than one run (a retry) has no single run to take off.
        const QList<double> upRuns = serviceWgQuickUpMs();
        serviceUpMs << (upRuns.size() == upRunsBefore + 1 ? upRuns.last() : -1.0);
        if (tunneldPid > 0)
            tunneldUpKiB = std::max(tunneldUpKiB, residentKiB(tunneldPid));
        QFile::remove(kept);
        QFile::copy(runtime + QStringLiteral("/korvessa_vpn_DE.conf"), kept);
        ui.ask({{"cmd", "tap"}, {"name", "actionButton"}});
        waitUntil([&] { return ui.text(QStringLiteral("actionTitle")) == QLatin1String("Connect"); }, 30000);
        pause(500);

        clock.restart();
        wgQuick(QStringLiteral("up"), kept);
        wgQuickMs << double(clock.nsecsElapsed()) / 1e6;
        wgQuick(QStringLiteral("down"), kept);
        pause(500);
    }
    // The home screen waits a fixed 200 ms between the press and the toggle; what is left
    // beyond that, the backend's answer and wg-quick up is the client's own: the
    // configuration request, the service and the first handshake with the peer. wg-quick
    // up varies by tens of milliseconds from one run to the next here, so each connect
    // takes off the run the service logged for it (the median of this program's own runs
    // where there is no log).
    const double difference = median(clientMs) - median(wgQuickMs);
    std::printf("%-9s client %9.1f ms   wg-quick up %9.1f ms  difference %6.1f ms  (goal: at most 200 ms more; median of %d)\n", "connect",
                median(clientMs), median(wgQuickMs), difference, connects);
    QList<double> ownMs;
    for (int i = 0; i < clientMs.size(); ++i)
        ownMs << clientMs.at(i) - 200.0 - backendMs.at(i) - (serviceUpMs.at(i) >= 0 ? serviceUpMs.at(i) : median(wgQuickMs));
    QList<double> loggedUpMs = serviceUpMs;
    loggedUpMs.removeAll(-1.0);
    if (!loggedUpMs.isEmpty())
        std::printf("%-9s the service's wg-quick up runs during these connects: %6.1f ms (fastest %.1f ms, slowest %.1f ms)\n", "  (up)",
                    median(loggedUpMs), *std::min_element(loggedUpMs.begin(), loggedUpMs.end()),
                    *std::max_element(loggedUpMs.begin(), loggedUpMs.end()));
    if (loggedUpMs.size() < serviceUpMs.size())
        std::printf("%-9s %lld of %lld connects have no single logged run: this program's median is taken off them\n", "  (up)",
                    static_cast<long long>(serviceUpMs.size() - loggedUpMs.size()), static_cast<long long>(serviceUpMs.size()));
    std::printf("%-9s the backend's answer to the configuration request (the peer learning the key): %6.1f ms\n", "  (server)",
                median(backendMs));
    std::printf("%-9s the client's own time beyond the 200 ms pause, the backend's answer and wg-quick up: %6.1f ms  "
                "(fastest %.1f ms, slowest %.1f ms; goal: at most 20 ms)\n",
                "  (own)", median(ownMs), *std::min_element(ownMs.begin(), ownMs.end()), *std::max_element(ownMs.begin(), ownMs.end()));
    if (tunneldPid > 0) {
        // The service's own figures, with one tunnel up for a while.
        ui.ask({{"cmd", "tap"}, {"name", "actionButton"}});
        waitUntil([&] { return ui.text(QStringLiteral("actionTitle")) == QLatin1String("Disconnect"); }, 30000);
        const double percent = cpuPercentOver(tunneldPid, idleSeconds);
        tunneldUpKiB = std::max(tunneldUpKiB, residentKiB(tunneldPid));
        std::printf("%-9s korvessa-tunneld: resident %.1f MiB at rest, %.1f MiB with a tunnel up; %.2f %% of one core over %d s while "
                    "connected\n",
                    "tunneld", double(tunneldAtRestKiB) / 1024.0, double(tunneldUpKiB) / 1024.0, percent, idleSeconds);
        ui.ask({{"cmd", "tap"}, {"name", "actionButton"}});
        waitUntil([&] { return ui.text(QStringLiteral("actionTitle")) == QLatin1String("Connect"); }, 30000);
    }
    ui.ask({{"cmd", "close"}});
    c.waitForFinished(5000);
}

// The cost of many countries: the home screen with count of them on offer, then the
// location list opened and scrolled to its end with the mouse wheel, one notch at a time.
void scaleFigure(const QString &client, const QString &socket, int count, const QString &memoryMap, const QStringList &wrapper)
{
    devbackend::DevBackend backend;
    backend.setCountryCount(count);
    backend.listen();
    useBackendAt(backend.baseUrl().toString());
    QTemporaryDir home, files;
    storeSession(home, backend);
    QProcessEnvironment env = clientEnvironment(home, backend, socket);
    env.insert(QStringLiteral("KORVESSA_AUTOMATION_SOCKET"), files.filePath(QStringLiteral("automation.sock")));
    // Qt Quick's render loop logs each frame it draws, with what it took.
    env.insert(QStringLiteral("QT_LOGGING_RULES"),
               QStringLiteral("*.debug=false;korvessa.host.debug=true;qt.scenegraph.time.renderloop.debug=true"));
    QProcess c;
    startUntilFirstFrame(c, client, env, nullptr, wrapper);
    QByteArray errors;
    QObject::connect(&c, &QProcess::readyReadStandardError, &c, [&] { errors += c.readAllStandardError(); });
    AutomationClient ui;
    if (!ui.connectTo(files.filePath(QStringLiteral("automation.sock")))
        || !waitUntil([&] { return ui.text(QStringLiteral("locationName")) == QLatin1String("Germany"); }, 20000)) {
        std::fprintf(stderr, "the home screen did not show the first country\n");
        std::exit(1);
    }
    pause(3000); // the flag and the map drawn
    const qint64 pid = c.processId();
    const qint64 homeKiB = peakKiB(pid);
    // With --memory-map FILE: the client's /proc/PID/smaps at each of the three figures,
    // in FILE.list-home, FILE.list-open and FILE.list-end.
    const auto keepMap = [&](const char *when) {
        if (memoryMap.isEmpty())
            return;
        QFile from(QStringLiteral("/proc/%1/smaps").arg(pid)), to(memoryMap + QStringLiteral(".list-") + QLatin1String(when));
        if (from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly))
            to.write(from.readAll());
    };
    keepMap("home");
    const auto fetched = [&] {
        int pictures = 0, again = 0;
        for (const QString &folder : {QStringLiteral("flags"), QStringLiteral("maps")}) {
            for (const QString &code : backend.countryCodes()) {
                const int times = backend.assetFetches(QStringLiteral("/assets/%1/%2.svg").arg(folder, code.toLower()));
                pictures += times > 0;
                again += std::max(0, times - 1);
            }
        }
        return std::pair{pictures, again};
    };
    ui.ask({{"cmd", "tap"}, {"name", "locationButton"}});
    if (!waitUntil([&] { return ui.visible(QStringLiteral("locationList")); }, 10000)) {
        std::fprintf(stderr, "the location list did not open\n");
        std::exit(1);
    }
    pause(2000); // the page's move and the first flags
    const qint64 openKiB = peakKiB(pid);
    keepMap("open");
    const int atOpen = fetched().first;
    errors.clear();
    const double cpuBefore = cpuSeconds(pid);
    QJsonObject state;
    int notches = 0;
    do {
        state = ui.ask({{"cmd", "wheel"}, {"name", "locationList"}, {"dy", -120}});
        ++notches;
        pause(40);
    } while (state.value(QStringLiteral("ok")).toBool() && !state.value(QStringLiteral("atYEnd")).toBool() && notches < 5000);
    waitUntil(
        [&] {
            state = ui.ask({{"cmd", "wheel"}, {"name", "locationList"}, {"dy", 0}});
            return !state.value(QStringLiteral("moving")).toBool();
        },
        10000);
    pause(1000); // the last flags
    if (c.state() != QProcess::Running) {
        std::fprintf(stderr, "the client ended during the scroll:\n%s\n", errors.right(4000).constData());
        std::exit(1);
    }
    const double cpu = cpuSeconds(pid) - cpuBefore;
    const qint64 endKiB = peakKiB(pid);
    keepMap("end");
    const auto [atEnd, againAtEnd] = fetched();
    const double screens =
        state.value(QStringLiteral("contentHeight")).toDouble() / std::max(1.0, state.value(QStringLiteral("height")).toDouble()) - 1.0;
    QList<double> frames;
    static const QRegularExpression frame(QStringLiteral("rendered (?:with 'software' renderloop )?in (\\d+)ms"));
    for (auto it = frame.globalMatch(QString::fromUtf8(errors)); it.hasNext();)
        frames << it.next().captured(1).toDouble();
    std::sort(frames.begin(), frames.end());
    const auto over = std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16; });
    std::printf("%-9s %d countries: peak memory %.1f MiB at the home screen, %.1f MiB with the list open, %.1f MiB at its end: "
                "+%.1f MiB  (goal: at most 3 MiB)\n",
                "scale", count, double(homeKiB) / 1024.0, double(openKiB) / 1024.0, double(endKiB) / 1024.0,
                double(endKiB - homeKiB) / 1024.0);
    std::printf("%-9s pictures fetched: %d at the list's opening, %d at its end; fetched again: %d  (goal: each once)\n", "  (fetch)",
                atOpen, atEnd, againAtEnd);
    std::printf("%-9s %d wheel notches over %.1f screens: %.2f s of CPU, %.0f ms per screen\n", "  (cpu)", notches, screens, cpu,
                screens > 0 ? 1000.0 * cpu / screens : 0.0);
    if (frames.isEmpty())
        std::printf("%-9s no frame timings: Qt Quick's render loop logged none\n", "  (frames)");
    else
        std::printf("%-9s %lld frames drawn: median %.0f ms, slowest %.0f ms, %lld over 16 ms  (goal: none over 16 ms)\n", "  (frames)",
                    static_cast<long long>(frames.size()), median(frames), frames.last(), static_cast<long long>(over));
    ui.ask({{"cmd", "close"}});
    c.waitForFinished(5000);
}

void figure(const char *name, double value, const char *unit, double baseline, const char *goal)
{
    std::printf("%-9s client %9.1f %-3s  baseline %9.1f %-3s  ratio %5.2f  (goal: %s)\n", name, value, unit, baseline, unit,
                baseline > 0 ? value / baseline : 0.0, goal);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Korvessa"));
    QCoreApplication::setApplicationName(QStringLiteral("Korvessa VPN"));
    QCommandLineParser options;
    options.addOption({QStringLiteral("runs"), QStringLiteral("start-up runs of each program"), QStringLiteral("n"), QStringLiteral("7")});
    options.addOption({QStringLiteral("connects"), QStringLiteral("connects measured with a real peer (at least 5)"), QStringLiteral("n"),
                       QStringLiteral("7")});
    options.addOption(
        {QStringLiteral("idle-seconds"), QStringLiteral("length of the idle sample"), QStringLiteral("s"), QStringLiteral("60")});
    options.addOption({QStringLiteral("phases"), QStringLiteral("also print when each start-up step happened")});
    options.addOption({QStringLiteral("wrap"),
                       QStringLiteral("run the client of the memory figure (with --countries: of the list's figures) under this command "
                                      "(heaptrack, for one)"),
                       QStringLiteral("command")});
    options.addOption(
        {QStringLiteral("memory-map"), QStringLiteral("save the client's /proc/PID/smaps at the memory figure"), QStringLiteral("file")});
    options.addOption({QStringLiteral("countries"),
                       QStringLiteral("also measure the location list with this many countries on offer, scrolled to its end"),
                       QStringLiteral("n"), QStringLiteral("0")});
    options.addHelpOption();
    options.process(app);
    binDir = QStringLiteral(KORVESSA_BIN_DIR);
    const QString client = binDir + QStringLiteral("/korvessa_vpn");
    const QString bare = QStringLiteral(KORVESSA_BENCH_DIR "/bare_window");
    measurePhases = options.isSet(QStringLiteral("phases"));
    // Medians and rates need at least one sample.
    if (const int count = options.value(QStringLiteral("countries")).toInt(); count < 0 || count > 600) {
        std::fprintf(stderr, "--countries takes a number from 1 to 600\n");
        return 2;
    }
    for (const QString &count : {QStringLiteral("runs"), QStringLiteral("idle-seconds")}) {
        if (options.value(count).toInt() < 1) {
            std::fprintf(stderr, "--%s takes a whole number of at least 1\n", qPrintable(count));
            return 2;
        }
    }

    PrivateSessionBus bus;
    NotificationServer notifications;
    StatusNotifierWatcher panel;
    if (!bus.start() || !notifications.serve(bus.connection()) || !panel.serve(bus.connection())) {
        std::fprintf(stderr, "no private session bus for the desktop\n");
        return 1;
    }
    desktopBusAddress = bus.address();
    // The session this benchmark stores for the client is protected as the client will
    // look for it: on the same bus (which has no keyring, so under the key file).
    qputenv("DBUS_SESSION_BUS_ADDRESS", desktopBusAddress.toUtf8());

    std::unique_ptr<devbackend::DevBackend> realBackend = backendForRealPeer();
    devbackend::DevBackend backend;
    backend.listen();
    useBackendAt(backend.baseUrl().toString());
    QTemporaryDir run;
    const QString socket = run.filePath(QStringLiteral("tunneld.sock"));
    QProcess tunneld;
    startSimulatedTunnelService(tunneld, socket);

    // With a real peer (bench/run as root): the connect figure first, on the real service.
    if (!realPeerNamespace().isEmpty()) {
        realBackend->listen();
        useBackendAt(realBackend->baseUrl().toString());
        connectFigure(*realBackend, qEnvironmentVariable("KORVESSA_TUNNEL_SOCKET"), qEnvironmentVariable("KORVESSA_REAL_TUNNEL_RUNTIME"),
                      std::max(5, options.value(QStringLiteral("connects")).toInt()),
                      options.value(QStringLiteral("idle-seconds")).toInt());
        useBackendAt(backend.baseUrl().toString());
    } else {
        std::printf("connect   not measured: a real tunnel needs root and a TUN device\n");
    }

    // Start-up: process start to the first frame on screen (median of the runs, after one
    // run each to warm the file cache).
    const int runs = options.value(QStringLiteral("runs")).toInt();
    // The bare window is measured as Qt draws it by default, and again with the software
    // renderer, which the client picks on a machine without a GPU.
    QProcessEnvironment softwareEnv = QProcessEnvironment::systemEnvironment();
    softwareEnv.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
    const QStringList text{QStringLiteral("--text")};
    QList<double> clientMs, bareMs, bareSoftwareMs, textMs;
    for (int i = 0; i <= runs; ++i) {
        QTemporaryDir home;
        QProcess c, b, s, t;
        const double cm =
            startUntilFirstFrame(c, client, clientEnvironment(home, backend, socket), measurePhases && i > 0 ? &phases : nullptr);
        stop(c);
        const double bm = startUntilFirstFrame(b, bare, QProcessEnvironment::systemEnvironment());
        stop(b);
        const double sm = startUntilFirstFrame(s, bare, softwareEnv, measurePhases && i > 0 ? &bareSoftwarePhases : nullptr, {},
                                               measurePhases ? QStringList{QStringLiteral("--phases")} : QStringList());
        stop(s);
        const double tm = startUntilFirstFrame(t, bare, softwareEnv, nullptr, {}, text);
        stop(t);
        if (i > 0) {
            clientMs << cm;
            bareMs << bm;
            bareSoftwareMs << sm;
            textMs << tm;
        }
    }
    figure("start-up", median(clientMs), "ms", median(bareMs), "at most 1.5");
    figure("  (sw)", median(clientMs), "ms", median(bareSoftwareMs), "at most 1.15 against the bare window drawn in software");
    figure("  (text)", median(clientMs), "ms", median(textMs), "none; the bare window drawn in software with the client's texts");
    if (measurePhases) {
        phases.print("start-up phases");
        bareSoftwarePhases.print("the software bare window's phases");
    }

    // Memory and idle CPU: signed in, the simulated tunnel up, the home screen with the
    // locations and the running clock.
    connectSimulatedTunnel(socket);
    QTemporaryDir home;
    storeSession(home, backend);
    QProcess c;
    panel.items.clear(); // the icons of the start-up runs are gone with their clients
    // With --countries the list's client is the one wrapped: a wrapper here would outlive
    // its client's stop and keep the next start from being the only instance.
    const QStringList wrapper = QProcess::splitCommand(options.value(QStringLiteral("wrap")));
    const bool wrapsScale = options.value(QStringLiteral("countries")).toInt() > 0;
    startUntilFirstFrame(c, client, clientEnvironment(home, backend, socket), nullptr, wrapsScale ? QStringList() : wrapper);
    const auto locationsAsked = [&] {
        return std::any_of(backend.requests().begin(), backend.requests().end(),
                           [](const auto &r) { return r.path == QLatin1String("/graphql/v1"); });
    };
    if (!waitUntil(locationsAsked, 20000)) {
        std::fprintf(stderr, "the home screen never asked for the locations\n");
        return 1;
    }
    pause(4000); // the flag and the map drawn
    if (const QString shot = qEnvironmentVariable("KORVESSA_BENCH_SCREENSHOT"); !shot.isEmpty())
        QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
    QProcess b;
    startUntilFirstFrame(b, bare, QProcessEnvironment::systemEnvironment());
    pause(3000);
    QProcess s;
    startUntilFirstFrame(s, bare, softwareEnv);
    pause(3000);
    QProcess t;
    startUntilFirstFrame(t, bare, softwareEnv, nullptr, {}, text);
    pause(3000);
    if (const QString map = options.value(QStringLiteral("memory-map")); !map.isEmpty()) {
        // A /proc file has no size to copy by: read it as it is now.
        QFile from(QStringLiteral("/proc/%1/smaps").arg(c.processId())), to(map);
        if (from.open(QIODevice::ReadOnly) && to.open(QIODevice::WriteOnly))
            to.write(from.readAll());
    }
    const double clientMiB = double(peakKiB(c.processId())) / 1024.0;
    figure("memory", clientMiB, "MiB", double(peakKiB(b.processId())) / 1024.0, "at most 2");
    figure("  (sw)", clientMiB, "MiB", double(peakKiB(s.processId())) / 1024.0, "none; the bare window drawn in software");
    figure("  (text)", clientMiB, "MiB", double(peakKiB(t.processId())) / 1024.0,
           "at most 1.15 against the bare window drawn in software with the client's texts");
    stop(b);
    stop(s);
    stop(t);

    if (!waitUntil([&] { return !panel.items.isEmpty(); }, 10000)) {
        std::fprintf(stderr, "the client put no icon in the panel\n");
        return 1;
    }
    std::printf("%-9s the client's icon is in the panel for what follows\n", "panel");
    const int idleSeconds = options.value(QStringLiteral("idle-seconds")).toInt();
    std::printf("%-9s client %9.2f %%   of one core over %d s while connected  (goal: below 0.2 %%)\n", "idle",
                cpuPercentOver(c.processId(), idleSeconds), idleSeconds);
    stop(c);
    if (const int count = options.value(QStringLiteral("countries")).toInt(); count > 0)
        scaleFigure(client, socket, count, options.value(QStringLiteral("memory-map")), wrapper);
    stop(tunneld);
    return 0;
}
