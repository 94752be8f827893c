#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace host {

// One client per desktop session. The first start owns a name on the session bus; a
// later start (a click in the menu while the client waits hidden in the panel) asks it
// to show its window and ends. Without a session bus every start runs on its own.
class SingleInstance : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.korvessa.VPN")
public:
    static constexpr const char *kServiceName = "com.korvessa.VPN";

    // True when a client runs already; this process should then end. It is asked to
    // show its window unless this start was a hidden one (a second start at login).
    static bool handOverToRunningInstance(bool showWindow);

    // Owns the name and shows window when another start asks. False when the name is
    // taken or there is no session bus (not an error).
    bool claim(QWindow *window);

public slots:
    Q_SCRIPTABLE void Show();

private:
    QPointer<QWindow> m_window;
};

} // namespace host
