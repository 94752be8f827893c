#pragma once

#include <QCoroTask>
#include <QString>
#include <QtGlobal>

#include <exception>
#include <memory>

namespace tunneld {

// What a coroutine asks after each wait: is the object it runs for still there, and has
// nothing newer (a start, a stop) taken over since it began? An Epoch belongs to that
// object and dies with it; a Ticket is taken before the wait and read after it, in place
// of a QPointer check beside a counter compared by hand.
class Epoch {
public:
    class Ticket {
    public:
        // The object is there and no newer epoch has begun.
        explicit operator bool() const
        {
            const std::shared_ptr<const quint64> now = m_epoch.lock();
            return now && *now == m_at;
        }
        // The object is there, whatever began meanwhile.
        bool alive() const { return !m_epoch.expired(); }

    private:
        friend class Epoch;
        Ticket(std::weak_ptr<const quint64> epoch, quint64 at) : m_epoch(std::move(epoch)), m_at(at) {}
        std::weak_ptr<const quint64> m_epoch;
        quint64 m_at = 0;
    };

    Epoch() = default;
    Epoch(const Epoch &) = delete;
    Epoch &operator=(const Epoch &) = delete;

    Ticket ticket() const { return Ticket(m_value, *m_value); }
    // Every ticket taken so far goes stale; returns the ticket of the new epoch.
    Ticket advance()
    {
        ++*m_value;
        return ticket();
    }

private:
    std::shared_ptr<quint64> m_value = std::make_shared<quint64>(0);
};

// What a task threw, held so that the caller can look at its own state again (it may be
// gone, or overtaken) before it reports the failure: a coroutine cannot wait inside a
// catch block.
struct Failure {
    std::exception_ptr error;
    explicit operator bool() const { return bool(error); }
    [[noreturn]] void rethrow() const { std::rethrow_exception(error); }
    // The failure's reason, for a log line.
    QString reason() const
    {
        try {
            rethrow();
        } catch (const std::exception &e) {
            return QString::fromUtf8(e.what());
        } catch (...) {
            // Only std::exception is thrown here on purpose; anything else has no reason to give.
            return QStringLiteral("unexpected failure");
        }
    }
};

// Runs the task to its end and hands back what it threw, if anything.
template<typename T> QCoro::Task<Failure> failureOf(QCoro::Task<T> task)
{
    try {
        co_await task;
    } catch (...) {
        // Not swallowed: handed to the caller, which reports or rethrows it.
        co_return Failure{std::current_exception()};
    }
    co_return Failure{};
}

} // namespace tunneld
