#include "tunneld/tunnel_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTextStream>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvessa-tunneld"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs Korvessa VPN's WireGuard tunnel with wg-quick."));
    parser.addHelpOption();
    const QCommandLineOption socket(QStringLiteral("socket"), QStringLiteral("The Unix socket to listen on."), QStringLiteral("PATH"),
                                    QStringLiteral("/run/korvessa-vpn/tunneld.sock"));
    const QCommandLineOption allow(QStringLiteral("allow-user"), QStringLiteral("A user allowed to control the tunnel (repeatable)."),
                                   QStringLiteral("NAME_OR_UID"));
    const QCommandLineOption allowGroup(QStringLiteral("allow-group"),
                                        QStringLiteral("A group whose members may control the tunnel (repeatable)."),
                                        QStringLiteral("NAME_OR_GID"));
    const QCommandLineOption simulate(QStringLiteral("simulate"), QStringLiteral("Change stages without touching the network."));
    const QCommandLineOption runtime(QStringLiteral("runtime-dir"), QStringLiteral("Root-only folder for the wg-quick files."),
                                     QStringLiteral("PATH"), QStringLiteral("/run/korvessa-vpn/tunnels"));
    const QCommandLineOption handshake(QStringLiteral("handshake-timeout"), QStringLiteral("Seconds to wait for the first handshake."),
                                       QStringLiteral("SECONDS"), QStringLiteral("20"));
    const QCommandLineOption state(QStringLiteral("state-dir"), QStringLiteral("Root-owned folder for the service's settings."),
                                   QStringLiteral("PATH"));
    const QCommandLineOption applyGuard(QStringLiteral("apply-guard"),
                                        QStringLiteral("Put the guard that the settings call for in place and exit (at boot)."));
    const QCommandLineOption exclusionGroup(QStringLiteral("exclusion-cgroup"),
                                            QStringLiteral("The cgroup below /sys/fs/cgroup of the apps outside the VPN."),
                                            QStringLiteral("NAME"), QString::fromLatin1(tunneld::kExclusionGroup));
    parser.addOptions({socket, allow, allowGroup, simulate, runtime, handshake, state, applyGuard, exclusionGroup});
    // Prints the help or reports an unknown option and exits by itself; what the values mean is
    // checked below.
    parser.process(app);
    QTextStream err(stderr);

    QSet<uint> allowed;
    for (const QString &user : parser.values(allow)) {
        bool numeric = false;
        // A number is taken as it is, without a look-up, so "1000" works even where no such
        // account exists. Anything else, such as "alice", must be a known name: an unknown one
        // stops the start instead of leaving a shorter list.
        const uint uid = user.toUInt(&numeric);
        if (numeric) {
            allowed.insert(uid);
        } else if (const passwd *entry = ::getpwnam(user.toLocal8Bit().constData())) {
            // The entry belongs to the C library and the next look-up may overwrite it, so the
            // number is copied out at once.
            allowed.insert(entry->pw_uid);
        } else {
            err << "korvessa-tunneld: unknown user " << user << Qt::endl;
            return 2;
        }
    }
    QSet<uint> allowedGroups;
    for (const QString &group : parser.values(allowGroup)) {
        bool numeric = false;
        const uint gid = group.toUInt(&numeric);
        if (numeric) {
            allowedGroups.insert(gid);
        } else if (const ::group *entry = ::getgrnam(group.toLocal8Bit().constData())) {
            allowedGroups.insert(entry->gr_gid);
        } else {
            err << "korvessa-tunneld: unknown group " << group << Qt::endl;
            return 2;
        }
    }
    bool numeric = false;
    const int handshakeSeconds = parser.value(handshake).toInt(&numeric);
    // "20" passes; "0", "3601", "1.5" and an empty value do not.
    if (!numeric || handshakeSeconds < 1 || handshakeSeconds > 3600) {
        err << "korvessa-tunneld: --handshake-timeout wants a whole number of seconds from 1 to 3600, not \"" << parser.value(handshake)
            << "\"" << Qt::endl;
        return 2;
    }
    // A name of one level below the cgroup root, as the guard's rule matches it.
    const QString groupName = parser.value(exclusionGroup);
    // guardBatch() writes this name between double quotes without escaping, so quotes and spaces
    // must not get through. "vpn-out.slice" matches; "a/b" has a slash and ".." starts with a dot,
    // so both are refused.
    if (!QRegularExpression(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]{0,63}$")).match(groupName).hasMatch()) {
        err << "korvessa-tunneld: --exclusion-cgroup wants a plain name, not \"" << groupName << "\"" << Qt::endl;
        return 2;
    }
    // Comes after the argument checks, so a mistyped option value is reported to an ordinary user
    // too.
    if (!parser.isSet(simulate) && ::geteuid() != 0) {
        err << "korvessa-tunneld: must run as root (or with --simulate)" << Qt::endl;
        return 2;
    }

    // The simulated service keeps its settings in memory unless told where.
    const bool simulated = parser.isSet(simulate);
    // isSet() is false for an option that only has its default, so a simulated run gets an empty
    // runtime folder unless one was named, while a real run falls back to the default path. The
    // state option has no default of its own; the real one is filled in here.
    const tunneld::ServiceFolders folders{simulated && !parser.isSet(runtime) ? QString() : parser.value(runtime),
                                          parser.isSet(state) ? parser.value(state)
                                              : simulated     ? QString()
                                                              : QStringLiteral("/var/lib/korvessa-vpn")};

    if (parser.isSet(applyGuard)) {
        // Before the network comes up at boot: nothing else runs yet, so a plain wait.
        const tunneld::ServiceSettings settings = tunneld::ServiceSettings::load(folders.state);
        // Nothing to block is a success, and a table that is already there stays as it is. A
        // simulated run leaves here too, before a real firewall is made.
        if (!settings.blockWithoutVpn || simulated)
            return 0;
        tunneld::NftFirewall firewall;
        try {
            // No tunnel and no exclusion group: what gets out is loopback, packets with the
            // tunnel's mark, DHCP and neighbour discovery, plus the local ranges if the setting
            // allows them. The table stays in the kernel after this process exits, and a service
            // started later replaces it, since its own firewall has not lifted anything yet. A
            // refused batch is thrown out of the wait and ends in status 1.
            QCoro::waitFor(firewall.apply(tunneld::guardBatch({std::nullopt, true, settings.allowLocalNetwork})));
        } catch (const std::exception &e) {
            err << "korvessa-tunneld: " << e.what() << Qt::endl;
            return 1;
        }
        err << "korvessa-tunneld: connections without VPN are blocked" << Qt::endl;
        return 0;
    }

    std::unique_ptr<tunneld::TunnelDriver> driver;
    std::unique_ptr<tunneld::Firewall> firewall;
    std::unique_ptr<tunneld::Exclusions> exclusions;
    // The three are chosen together, so a simulated run cannot end up with one part that changes
    // the real system.
    if (simulated) {
        driver = std::make_unique<tunneld::SimulatedDriver>();
        firewall = std::make_unique<tunneld::SimulatedFirewall>();
        exclusions = std::make_unique<tunneld::SimulatedExclusions>();
    } else {
        driver = std::make_unique<tunneld::WgQuickDriver>(parser.value(runtime));
        firewall = std::make_unique<tunneld::NftFirewall>();
        exclusions = std::make_unique<tunneld::CgroupExclusions>(groupName);
    }
    // Ownership of all three passes to the service, and the local pointers are null from here on.
    // Declared after the application object, the service is destroyed before it.
    tunneld::TunnelService service(std::move(driver), std::move(firewall), folders, allowed, allowedGroups,
                                   std::chrono::seconds(handshakeSeconds), {}, std::move(exclusions));

    const QString path = parser.value(socket);
    // /run starts out empty at each boot, so the socket's folder may have to be made: for the
    // default path that is /run/korvessa-vpn.
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (!service.listen(path)) {
        err << "korvessa-tunneld: cannot listen on " << path << Qt::endl;
        return 1;
    }
    // A client that goes away mid-write must not end the service.
    ::signal(SIGPIPE, SIG_IGN);
    err << "korvessa-tunneld: listening on " << path << (parser.isSet(simulate) ? " (simulated)" : "") << Qt::endl;
    // Clients are served from this loop, so the signal has to be ignored before it starts.
    return QCoreApplication::exec();
}
