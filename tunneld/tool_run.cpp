#include "tunneld/tool_run.h"

#include <QCoroProcess>
#include <QProcessEnvironment>

#include <linux/close_range.h>
#include <signal.h>
#include <unistd.h>

namespace tunneld {

void prepareTool(QProcess &process, const QString &program, const QStringList &arguments)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    // Lets wg-quick fall back to wireguard-go on kernels without the WireGuard module.
    env.insert(QStringLiteral("WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.setProgram(program);
    process.setArguments(arguments);
    process.setChildProcessModifier([] {
        // A group of its own: a tool cut off at its limit goes with everything it started.
        ::setpgid(0, 0);
        // Only its standard streams go with it: no socket of the service (libnftables opens
        // its netlink socket without close-on-exec) reaches wg-quick, or the wireguard-go
        // that outlives it.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    });
}

QCoro::Task<ToolOutcome> runTool(QString program, QStringList arguments, std::chrono::milliseconds limit, bool onlyStandardOutput,
                                 QByteArray input)
{
    QProcess process;
    prepareTool(process, program, arguments);
    if (onlyStandardOutput)
        process.setStandardErrorFile(QProcess::nullDevice());
    else
        process.setProcessChannelMode(QProcess::MergedChannels);
    if (input.isNull())
        process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!input.isNull()) {
        process.write(input);
        process.closeWriteChannel();
    }
    auto waiting = qCoro(process).waitForFinished(limit);
    const bool finished = co_await waiting;
    if (!finished) {
        if (process.processId() > 0)
            ::kill(-pid_t(process.processId()), SIGKILL);
        process.kill();
        process.waitForFinished(1000);
        co_return ToolOutcome{-1, QByteArrayLiteral("timed out")};
    }
    co_return ToolOutcome{process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

QString lastLine(const QByteArray &output)
{
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return QString::fromUtf8(lines.isEmpty() ? QByteArray() : lines.last()).simplified();
}

} // namespace tunneld
