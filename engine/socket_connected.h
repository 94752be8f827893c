#pragma once

#include <QCoroSignal>
#include <QCoroTask>

#include <chrono>

namespace engine {

// Resumes once the socket (QLocalSocket or QAbstractSocket) is connected, true, or has given
// up, false: an error puts it back to unconnected, or the time is up first. A connect still
// under way at the limit is left to the caller to abort.
template<typename Socket> QCoro::Task<bool> untilConnected(Socket &socket, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + limit;
    while (socket.state() != Socket::ConnectedState) {
        if (socket.state() == Socket::UnconnectedState)
            co_return false;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero())
            co_return false;
        auto changing = qCoro(&socket, &Socket::stateChanged, left);
        if (const auto changed = co_await changing; !changed)
            co_return false;
    }
    co_return true;
}

} // namespace engine
