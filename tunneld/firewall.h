#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

struct nft_ctx;

namespace tunneld {

// Puts the leak guard in place and takes it away. Failures are thrown as
// std::runtime_error with a reason fit for a client.
class Firewall {
public:
    virtual ~Firewall() = default;
    // Puts this guard table (guardBatch()) in place of any other, in one transaction.
    virtual QCoro::Task<> apply(QByteArray definition) = 0;
    // Removes the guard table; nothing to do when there is none.
    virtual QCoro::Task<> lift() = 0;
};

// nftables, in the network namespace the service runs in. Each batch goes to the kernel
// as one transaction through libnftables, the library nft itself is built on: run here a
// batch takes about a millisecond, where starting an nft process for it took 15 ms of
// every connect. The call blocks, as briefly as the kernel's transaction takes.
class NftFirewall : public Firewall {
public:
    NftFirewall();
    ~NftFirewall() override;
    QCoro::Task<> apply(QByteArray definition) override;
    QCoro::Task<> lift() override;

private:
    // Runs one batch; on failure, nft's message.
    std::optional<QString> run(const QByteArray &batch);

    struct ContextFree {
        void operator()(nft_ctx *context) const;
    };
    // One context for the service's life: it keeps its netlink socket and the parser's
    // tables, which the first batch takes a few milliseconds to set up.
    std::unique_ptr<nft_ctx, ContextFree> m_context;
    // Whether this firewall took the table away last; until it did, someone else (an
    // earlier run, the boot-time block) may have left one.
    bool m_lifted = false;
};

// Keeps the batch it was given and touches nothing; for the demo and tests without
// privileges.
class SimulatedFirewall : public Firewall {
public:
    QCoro::Task<> apply(QByteArray definition) override;
    QCoro::Task<> lift() override;
    const QByteArray &batch() const { return m_batch; }

private:
    QByteArray m_batch;
};

} // namespace tunneld
