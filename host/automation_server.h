#pragma once

#include <QJsonObject>
#include <QLocalServer>
#include <QPointer>
#include <QQuickWindow>

namespace host {

// Lets end-to-end tests drive the real window as a person would: taps and typing are
// delivered to the window as mouse and key events. It exists only when
// KORVESSA_AUTOMATION_SOCKET names a Unix-domain socket (created for this user alone);
// otherwise nothing listens. One JSON object per line each way:
//   {"cmd":"find","name":N}            → {"ok":true,"visible":B,"text":T}
//                                        (N may be a path: "ipAddressRow/value")
//   {"cmd":"tap","name":N}             → a click in the middle of the visible item N
//   {"cmd":"press","name":N,"ms":D}    → a press held for D ms (a long press)
//   {"cmd":"wheel","name":N,"dy":D}    → one wheel notch of D (-120: down) over the item N;
//                                        answers with a list's contentY, contentHeight,
//                                        height, atYEnd and moving (dy 0 only asks)
//   {"cmd":"type","text":T}            → key presses to the focused item ("\n" is Return)
//   {"cmd":"screenshot","path":P}      → the window's content saved as PNG
//   {"cmd":"window"}                   → {"ok":true,"visible":B,"exposed":B}: whether the
//                                        window is shown, and drawn on the screen
//   {"cmd":"close"}                    → closes the window as its close button would
class AutomationServer : public QObject {
    Q_OBJECT
public:
    static constexpr const char *socketVariable = "KORVESSA_AUTOMATION_SOCKET";

    // Null when the variable is not set or the socket cannot be made.
    static AutomationServer *startIfRequested(QQuickWindow *window, QObject *parent);

private:
    AutomationServer(QQuickWindow *window, QObject *parent);
    QJsonObject handle(const QJsonObject &request);
    QQuickItem *visibleItem(const QString &name) const;
    void click(QQuickItem *item, int holdMs);

    QPointer<QQuickWindow> m_window;
    QLocalServer m_server;
};

} // namespace host
