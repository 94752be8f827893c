#pragma once

#include <QCoroTask>
#include <QSize>

#include <functional>

struct WindowOptions {
    QSize size;
    bool center = false;
    QSize minimumSize;
    QSize maximumSize;
};

// The application side of window management, over the window-management and
// screen-information plug-ins.
class WindowManager {
public:
    static WindowManager &shared();

    QCoro::Task<> ensureInitialized();
    // Once the window can be shown: leave full screen, maximised or minimised state,
    // then size, centre, minimum and maximum size in that order, then the completion.
    QCoro::Task<> waitUntilReadyToShow(WindowOptions options, std::function<QCoro::Task<>()> completion);

    QCoro::Task<> show();
    QCoro::Task<> focus();
    // Shown, out of the minimised state and focused: what "Show window" in the panel does.
    QCoro::Task<> bringToFront();
    // Closes the window the way its own close button does, which ends the program.
    QCoro::Task<> close();
    // Centres the window in the visible area of the screen under the mouse pointer; on
    // Wayland, where the compositor places windows, it does nothing.
    QCoro::Task<> center();
};
