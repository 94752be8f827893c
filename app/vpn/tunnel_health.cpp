#include "vpn/tunnel_health.h"

#include <QPointer>

#include <utility>

namespace {
// A handshake's age comes in whole seconds and the answer takes a moment: two looks at
// the same handshake can place it up to about a second apart.
constexpr qint64 kSameHandshakeMs = 2000;

qint64 steadyNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
} // namespace

TunnelHealth::TunnelHealth(FiguresSource source, std::chrono::milliseconds interval, std::chrono::milliseconds staleAfter,
                           std::chrono::milliseconds resumeGrace, QObject *parent)
    : QObject(parent), m_source(std::move(source)), m_staleAfter(staleAfter), m_resumeGrace(resumeGrace)
{
    m_timer.setInterval(interval);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // A look still waiting for its answer is not doubled.
        if (m_polling)
            return;
        auto polling = poll();
        Q_UNUSED(polling);
    });
}

void TunnelHealth::start()
{
    if (m_timer.isActive())
        return;
    m_timer.start();
    auto polling = poll();
    Q_UNUSED(polling);
}

void TunnelHealth::resumedFromSleep()
{
    m_quietUntilMs = steadyNowMs() + m_resumeGrace.count();
}

void TunnelHealth::stop()
{
    m_timer.stop();
    ++m_run;
    m_polling = false;
    m_previous.reset();
    setStalled(false);
}

QCoro::Task<> TunnelHealth::poll()
{
    const QPointer<TunnelHealth> self(this);
    const quint64 run = m_run;
    m_polling = true;
    std::optional<TunnelFigures> figures;
    try {
        QCoro::Task<std::optional<TunnelFigures>> asking = m_source();
        figures = co_await asking;
    } catch (...) {
        // A source that fails has nothing to say this time.
    }
    if (!self || run != m_run)
        co_return;
    m_polling = false;
    judge(figures, steadyNowMs());
}

void TunnelHealth::judge(const std::optional<TunnelFigures> &figures, qint64 nowMs)
{
    const std::optional<Look> previous = std::exchange(m_previous, std::nullopt);
    if (!figures)
        return; // nothing to compare the next look with
    Look look{figures->sentBytes, std::nullopt};
    if (figures->secondsSinceHandshake)
        look.handshakeAtMs = nowMs - *figures->secondsSinceHandshake * 1000;
    m_previous = look;

    if (m_stalled) {
        if (look.handshakeAtMs && *look.handshakeAtMs > m_handshakeAtStallMs + kSameHandshakeMs) {
            setStalled(false);
            emit recovered();
        }
        return;
    }
    // Without any handshake there is no age to judge; the stage says the tunnel is not up.
    const bool sending = previous && look.sentBytes > previous->sentBytes;
    if (nowMs < m_quietUntilMs)
        return;
    if (sending && look.handshakeAtMs && nowMs - *look.handshakeAtMs > m_staleAfter.count()) {
        m_handshakeAtStallMs = *look.handshakeAtMs;
        setStalled(true);
        emit stalled();
    }
}

void TunnelHealth::setStalled(bool stalled)
{
    if (m_stalled == stalled)
        return;
    m_stalled = stalled;
    emit isStalledChanged();
}
