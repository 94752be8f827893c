#pragma once

#include <QByteArray>
#include <QCoroTask>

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

// nft, in the network namespace the service runs in.
class NftFirewall : public Firewall {
public:
    QCoro::Task<> apply(QByteArray definition) override;
    QCoro::Task<> lift() override;

private:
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
