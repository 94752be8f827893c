#pragma once

#include <QByteArray>
#include <QCoroTask>

namespace tunneld {

// Puts the leak guard in place and takes it away. Failures are thrown as
// std::runtime_error with a reason fit for a client.
class Firewall {
public:
    virtual ~Firewall() = default;
    // Replaces the guard table with this "nft -f" batch in one transaction.
    virtual QCoro::Task<> apply(QByteArray batch) = 0;
    // Removes the guard table; nothing to do when there is none.
    virtual QCoro::Task<> lift() = 0;
};

// nft, in the network namespace the service runs in.
class NftFirewall : public Firewall {
public:
    QCoro::Task<> apply(QByteArray batch) override;
    QCoro::Task<> lift() override;
};

// Keeps the batch it was given and touches nothing; for the demo and tests without
// privileges.
class SimulatedFirewall : public Firewall {
public:
    QCoro::Task<> apply(QByteArray batch) override;
    QCoro::Task<> lift() override;
    const QByteArray &batch() const { return m_batch; }

private:
    QByteArray m_batch;
};

} // namespace tunneld
