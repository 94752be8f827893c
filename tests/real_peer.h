#pragma once

#include "devbackend/dev_backend.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>

#include <memory>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

// The WireGuard peer of scripts/wg-peer.sh, when a script started one for this test
// (KORVESSA_REAL_TUNNEL_NETNS and KORVESSA_REAL_TUNNEL_PEER_KEY); empty otherwise.
inline QString realPeerNamespace()
{
    return qEnvironmentVariable("KORVESSA_REAL_TUNNEL_NETNS");
}

// That peer's WireGuard interface (named for its script, so that two peers never share
// wireguard-go's control socket, which lives outside the namespace).
inline QString realPeerInterface()
{
    return qEnvironmentVariable("KORVESSA_REAL_TUNNEL_PEER_IF", QStringLiteral("wgpeer"));
}

// The network namespace where the test tunnel's client side lives (its interface, its
// routes, the leak guard): the scripts never put a tunnel in the machine's own namespace.
inline QString clientNamespace()
{
    return qEnvironmentVariable("KORVESSA_REAL_TUNNEL_CLIENT_NETNS");
}

// command, to be run on the tunnel's client side: the program first, then its arguments.
inline QStringList onTunnelSide(const QStringList &command)
{
    const QString ns = clientNamespace();
    return ns.isEmpty() ? command : QStringList{QStringLiteral("ip"), QStringLiteral("netns"), QStringLiteral("exec"), ns} + command;
}

// The exit status of one ping from the tunnel's client side to address.
inline int pingFromTunnelSide(const QString &address = QStringLiteral("10.66.0.1"), int count = 1, int waitSeconds = 3)
{
    const QStringList command = onTunnelSide({QStringLiteral("ping"), QStringLiteral("-c"), QString::number(count), QStringLiteral("-W"),
                                              QString::number(waitSeconds), address});
    return QProcess::execute(command.first(), command.mid(1));
}

// Kills the wireguard-go of the tunnel in network namespace ns, as a crash would; false
// when none ran there.
inline bool killTunnelProcessIn(const QString &ns)
{
    QProcess pids;
    pids.start(QStringLiteral("ip"), {QStringLiteral("netns"), QStringLiteral("pids"), ns});
    pids.waitForFinished();
    bool killed = false;
    for (const QByteArray &pid : pids.readAllStandardOutput().split('\n')) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(QString::fromLatin1(pid.trimmed())));
        if (!pid.trimmed().isEmpty() && comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "wireguard-go")
            killed = ::kill(pid.trimmed().toInt(), SIGKILL) == 0 || killed;
    }
    return killed;
}

// A development backend whose configurations point at that peer (only 10.66.0.1 through
// the tunnel, no DNS), teaching the peer each client key as it issues it; without a
// peer, the backend's defaults.
inline std::unique_ptr<devbackend::DevBackend> backendForRealPeer()
{
    devbackend::PeerOptions peer;
    const QString ns = realPeerNamespace();
    if (!ns.isEmpty()) {
        peer.publicKey = qEnvironmentVariable("KORVESSA_REAL_TUNNEL_PEER_KEY");
        peer.endpoint = QStringLiteral("10.99.0.2:51820");
        peer.allowedIps = {QStringLiteral("10.66.0.1/32")};
        peer.dns = {};
    }
    auto backend = std::make_unique<devbackend::DevBackend>(peer);
    if (!ns.isEmpty())
        backend->teachPeerKeysIn(ns, realPeerInterface());
    return backend;
}

// korvessa-tunneld in its simulated mode on socket, ready once it takes a connection
// (the socket file appears a moment before the service listens on it).
inline bool startSimulatedTunnelService(QProcess &process, const QString &socket)
{
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Gone with its starter, even one that crashed: a service left behind keeps the
    // starter's output open, and whatever reads it (ctest, a pipe) waits on.
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    QStringList arguments{QStringLiteral("--simulate"), QStringLiteral("--socket"), socket};
    // It serves root alone unless told otherwise; a test run as a user of its own is that user.
    if (::geteuid() != 0)
        arguments << QStringLiteral("--allow-user") << QString::number(::geteuid());
    process.start(QStringLiteral(KORVESSA_BIN_DIR "/korvessa-tunneld"), arguments);
    if (!process.waitForStarted())
        return false;
    QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        QLocalSocket probe;
        probe.connectToServer(socket);
        if (probe.waitForConnected(100))
            return true;
        QThread::msleep(10);
    }
    return false;
}
