#include "tunneld/firewall.h"

#include "tunneld/leak_guard.h"
#include "tunneld/tool_run.h"

#include <stdexcept>
#include <utility>

using namespace std::chrono_literals;

namespace tunneld {

namespace {
QCoro::Task<ToolOutcome> runNft(QByteArray batch)
{
    return runTool(QStringLiteral("/usr/sbin/nft"), {QStringLiteral("-f"), QStringLiteral("-")}, 15s, false, std::move(batch));
}

void throwIfFailed(const ToolOutcome &outcome, const char *what)
{
    if (outcome.exitCode != 0)
        throw std::runtime_error((QLatin1String(what) + QStringLiteral(": ") + lastLine(outcome.output)).toStdString());
}
} // namespace

QCoro::Task<> NftFirewall::apply(QByteArray definition)
{
    // Where this firewall took the table away, making it anew is what a connect does,
    // and it is three times faster than replacing it: a deleted table makes the kernel
    // wait for its readers before the transaction ends.
    if (std::exchange(m_lifted, false)) {
        auto creating = runNft(creatingBatch(definition));
        if ((co_await creating).exitCode == 0)
            co_return;
        // Someone else made one since: it is replaced as any other.
    }
    auto replacing = runNft(replacingBatch(definition));
    throwIfFailed(co_await replacing, "the leak guard cannot be put in place");
}

QCoro::Task<> NftFirewall::lift()
{
    auto lifting = runNft(liftBatch());
    throwIfFailed(co_await lifting, "the leak guard cannot be lifted");
    m_lifted = true;
}

QCoro::Task<> SimulatedFirewall::apply(QByteArray definition)
{
    m_batch = std::move(definition);
    co_return;
}

QCoro::Task<> SimulatedFirewall::lift()
{
    m_batch.clear();
    co_return;
}

} // namespace tunneld
