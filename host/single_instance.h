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
    // Asks the client that owns the name to show its window; false when it did not answer.
    static bool showRunningInstance();
    // The window that a later start shows.
    void setWindow(QWindow *window) { m_window = window; }

public slots:
    Q_SCRIPTABLE void Show();

private:
    QPointer<QWindow> m_window;
};

// At login the panel may come up a moment after the client, and whether there is one is
// decided once per process: waits until a StatusNotifierItem host is there, or limit.
bool waitForPanel(std::chrono::milliseconds limit);

} // namespace host
