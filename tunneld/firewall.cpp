#include "tunneld/firewall.h"

#include "tunneld/leak_guard.h"
#include "tunneld/tool_run.h"

#include <stdexcept>

using namespace std::chrono_literals;

namespace tunneld {

namespace {
QCoro::Task<> runNft(QByteArray batch, const char *what)
{
    auto running = runTool(QStringLiteral("/usr/sbin/nft"), {QStringLiteral("-f"), QStringLiteral("-")}, 15s, false, batch);
    const ToolOutcome outcome = co_await running;
    if (outcome.exitCode != 0)
        throw std::runtime_error((QLatin1String(what) + QStringLiteral(": ") + lastLine(outcome.output)).toStdString());
}
} // namespace

QCoro::Task<> NftFirewall::apply(QByteArray batch)
{
    co_await runNft(batch, "the leak guard cannot be put in place");
}

QCoro::Task<> NftFirewall::lift()
{
    co_await runNft(liftBatch(), "the leak guard cannot be lifted");
}

QCoro::Task<> SimulatedFirewall::apply(QByteArray batch)
{
    m_batch = std::move(batch);
    co_return;
}

QCoro::Task<> SimulatedFirewall::lift()
{
    m_batch.clear();
    co_return;
}

} // namespace tunneld
