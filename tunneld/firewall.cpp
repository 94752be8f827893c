#include "tunneld/firewall.h"

#include "tunneld/leak_guard.h"

#include <nftables/libnftables.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tunneld {

namespace {
void throwIfFailed(const std::optional<QString> &error, const char *what)
{
    if (error)
        throw std::runtime_error((QLatin1String(what) + QStringLiteral(": ") + *error).toStdString());
}
} // namespace

void NftFirewall::ContextFree::operator()(nft_ctx *context) const
{
    nft_ctx_free(context);
}

NftFirewall::NftFirewall() = default;
NftFirewall::~NftFirewall() = default;

std::optional<QString> NftFirewall::run(const QByteArray &batch)
{
    if (!m_context) {
        // libnftables ends the process where it cannot open its netlink socket (no file
        // descriptor left, for one): a socket opened first tells that to the request.
        const int probe = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
        if (probe < 0)
            return QStringLiteral("nftables cannot be reached: ") + QString::fromLocal8Bit(std::strerror(errno));
        ::close(probe);
        std::unique_ptr<nft_ctx, ContextFree> context(nft_ctx_new(NFT_CTX_DEFAULT));
        // Buffered, what nft would print goes to the error of the request, not to the log.
        if (!context || nft_ctx_buffer_output(context.get()) != 0 || nft_ctx_buffer_error(context.get()) != 0)
            return QStringLiteral("nftables cannot be used");
        m_context = std::move(context);
    }
    const int status = nft_run_cmd_from_buffer(m_context.get(), batch.constData());
    // Reading the buffers rewinds them: the next batch writes its own text from the start.
    nft_ctx_get_output_buffer(m_context.get());
    const QByteArray error = nft_ctx_get_error_buffer(m_context.get());
    if (status == 0)
        return std::nullopt;
    // nft's message is the line that says "Error: ..."; warnings may come before it, and
    // a line of the batch and a marker under it follow.
    for (const QByteArray &line : error.split('\n'))
        if (line.contains("Error:"))
            return QString::fromUtf8(line).simplified();
    return QStringLiteral("nftables refused the batch");
}

QCoro::Task<> NftFirewall::apply(QByteArray definition)
{
    // Where this firewall took the table away, making it anew is what a connect does,
    // and it is three times faster than replacing it: a deleted table makes the kernel
    // wait for its readers before the transaction ends.
    if (std::exchange(m_lifted, false) && !run(creatingBatch(definition)))
        co_return;
    // Otherwise, or where someone else made one since, it is replaced as any other.
    throwIfFailed(run(replacingBatch(definition)), "the leak guard cannot be put in place");
}

QCoro::Task<> NftFirewall::lift()
{
    throwIfFailed(run(liftBatch()), "the leak guard cannot be lifted");
    m_lifted = true;
    co_return;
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
