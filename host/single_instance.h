#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <chrono>

namespace host {

// One client per desktop session. The first start owns a name on the session bus; a
// later start (a click in the menu while the client waits hidden in the panel) asks it
// to show its window and ends. Without a session bus every start runs on its own.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.korvessa.VPN")
public:
    static constexpr const char *kServiceName = "com.korvessa.VPN";

    enum class Claim { owned, takenByAnother, noSessionBus };
    // Taken before the window opens, so that of two starts at once only one goes on.
    Claim claim();
    // Asks the client that owns the name to show its window, and waits for its answer on
    // the calling thread (not the UI thread: see host/main.cpp); false when it did not answer.
    static bool showRunningInstance();
    // The window that a later start shows; a request that came before it existed (while
    // a start at login waited for the panel) is carried out now.
    void setWindow(QWindow *window);

public slots:
    Q_SCRIPTABLE void Show();

private:
    void showWindow();

    QPointer<QWindow> m_window;
    bool m_showRequested = false;
};

// At login the panel may come up a moment after the client, and whether there is one is
// decided once per process: waits until a panel (a StatusNotifierItem host) has
// registered with the StatusNotifierWatcher, or limit. True when one has.
bool waitForPanel(std::chrono::milliseconds limit);

} // namespace host
