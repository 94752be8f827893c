/*
 * Serves a local socket through which another process drives the window: one JSON object per line
 * in, one JSON object per line out. The constructor wires up connections and passes each complete
 * line to handle(), which picks the command and looks up items by objectName in the window's live
 * item tree. Nothing found is kept between requests, so a name is resolved against what is shown
 * at that moment. Input is sent straight to the window with sendEvent, so its handlers have run
 * before the answer is written.
 */
#include "host/automation_server.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QQuickItem>
#include <QThread>
#include <QWheelEvent>

namespace host {

namespace {
// Depth first, the item itself before its children. An invisible item ends the search of its whole
// subtree, and a null item gives null, which lets lookups be chained.
QQuickItem *findVisible(QQuickItem *item, const QString &name)
{
    if (!item || !item->isVisible())
        return nullptr;
    if (item->objectName() == name)
        return item;
    const auto children = item->childItems();
    // The last child is drawn on top: a dialog over a page, the newest page of the stack.
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        if (QQuickItem *found = findVisible(*it, name))
            return found;
    return nullptr;
}

// Keeps the event loop turning while time passes, so that timers and animations of the interface
// go on during a held press. Requests from other connections can be handled in here too.
void wait(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // processEvents returns at once when nothing is pending; the pause keeps the loop from
        // spinning.
        QThread::msleep(1);
    }
}

QJsonObject failure(const QString &why)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), why}};
}
} // namespace

// Null when the variable is unset or empty, and also when listening fails, so the caller has to
// accept running without a server.
AutomationServer *AutomationServer::startIfRequested(QQuickWindow *window, QObject *parent)
{
    const QString path = qEnvironmentVariable(socketVariable);
    if (path.isEmpty())
        return nullptr;
    auto *server = new AutomationServer(window, parent);
    // Has to be set before listen(), which creates the socket with these access rights.
    server->m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left behind by a crashed run would make listen() fail with the address in use.
    QLocalServer::removeServer(path);
    if (!server->m_server.listen(path)) {
        qWarning("The automation socket could not be opened: %s", qPrintable(server->m_server.errorString()));
        delete server;
        return nullptr;
    }
    return server;
}

AutomationServer::AutomationServer(QQuickWindow *window, QObject *parent) : QObject(parent), m_window(window)
{
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                // An incomplete line stays buffered until its newline arrives; several lines that
                // came together are answered in order.
                while (socket->canReadLine()) {
                    // Text that is not a JSON object becomes an empty one, whose missing command
                    // ends in a failure answer.
                    const QJsonObject request = QJsonDocument::fromJson(socket->readLine()).object();
                    const QJsonObject answer = handle(request);
                    socket->write(QJsonDocument(answer).toJson(QJsonDocument::Compact) + '\n');
                    // Sends the answer without waiting for the event loop, which may not turn
                    // again after a close.
                    socket->flush();
                }
            });
        }
    });
}

QQuickItem *AutomationServer::visibleItem(const QString &name) const
{
    // "row/value": the item "value" inside the item "row".
    QQuickItem *item = m_window ? m_window->contentItem() : nullptr;
    // Each part is searched from the item the last one found, with no going back: if the first
    // "row" found has no "value", the result is null even if another row has one.
    for (const QString &part : name.split(QLatin1Char('/')))
        item = findVisible(item, part);
    return item;
}

// Presses the item's centre: a 100 by 40 item at scene (20, 30) is hit at (70, 50). The window
// delivers the event by position, so an item lying on top there may take it. The item is not
// touched after the press, whose handlers may destroy it.
void AutomationServer::click(QQuickItem *item, int holdMs)
{
    const QPointF scene = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    const QPointF global = m_window->mapToGlobal(scene.toPoint());
    QMouseEvent press(QEvent::MouseButtonPress, scene, scene, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window, &press);
    if (holdMs > 0)
        wait(holdMs);
    // The buttons argument is the state after the event, hence none on release.
    QMouseEvent release(QEvent::MouseButtonRelease, scene, scene, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window, &release);
}

QJsonObject AutomationServer::handle(const QJsonObject &request)
{
    if (!m_window)
        return failure(QStringLiteral("no window"));
    const QString cmd = request.value(QStringLiteral("cmd")).toString();
    const QString name = request.value(QStringLiteral("name")).toString();
    if (cmd == QLatin1String("find")) {
        QQuickItem *item = visibleItem(name);
        // An absent item is a valid result here, ok with visible false, whereas tap, press and
        // wheel fail on it.
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("visible"), item != nullptr},
                {QStringLiteral("enabled"), item && item->isEnabled()},
                {QStringLiteral("checked"), item && item->property("checked").toBool()},
                {QStringLiteral("opacity"), item ? item->opacity() : 0.0},
                {QStringLiteral("text"), item ? item->property("text").toString() : QString()}};
    }
    if (cmd == QLatin1String("tap") || cmd == QLatin1String("press")) {
        QQuickItem *item = visibleItem(name);
        if (!item)
            return failure(QStringLiteral("no visible item ") + name);
        // A press without "ms" holds for 1000 ms, and its answer comes only after the release.
        click(item, cmd == QLatin1String("press") ? request.value(QStringLiteral("ms")).toInt(1000) : 0);
        return {{QStringLiteral("ok"), true}};
    }
    if (cmd == QLatin1String("wheel")) {
        // One notch of a mouse wheel over the item (dy 120 turns it away from the user,
        // scrolling up; -120 towards, scrolling down), and where a list then stands.
        QQuickItem *item = visibleItem(name);
        if (!item)
            return failure(QStringLiteral("no visible item ") + name);
        const QPointF scene = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        const QPoint delta(0, request.value(QStringLiteral("dy")).toInt(-120));
        // A dy of 0 sends nothing and just reads the position, for instance to see whether an
        // earlier scroll has settled.
        if (!delta.isNull()) {
            QWheelEvent wheel(scene, m_window->mapToGlobal(scene.toPoint()), QPoint(), delta, Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            // Flickable reads the speed of the wheel from the events' times, as a real
            // device stamps them.
            static QElapsedTimer clock;
            if (!clock.isValid())
                clock.start();
            // The clock is shared by all wheel requests, so speed is measured across them; adding
            // 1 keeps a stamp from being 0.
            wheel.setTimestamp(quint64(clock.elapsed()) + 1);
            QCoreApplication::sendEvent(m_window, &wheel);
        }
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("contentY"), item->property("contentY").toDouble()},
                {QStringLiteral("contentHeight"), item->property("contentHeight").toDouble()},
                {QStringLiteral("height"), item->height()},
                {QStringLiteral("atYEnd"), item->property("atYEnd").toBool()},
                {QStringLiteral("moving"), item->property("moving").toBool()}};
    }
    if (cmd == QLatin1String("type")) {
        // Keys go to whichever item has focus. For "a" the key is 0x41, Qt::Key_A, while the text
        // stays "a"; capitals carry no Shift modifier.
        for (const QChar c : request.value(QStringLiteral("text")).toString()) {
            const bool enter = c == QLatin1Char('\n');
            const int key = enter ? int(Qt::Key_Return) : int(c.toUpper().unicode());
            const QString text = enter ? QStringLiteral("\r") : QString(c);
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
            QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
            QCoreApplication::sendEvent(m_window, &press);
            QCoreApplication::sendEvent(m_window, &release);
        }
        return {{QStringLiteral("ok"), true}};
    }
    if (cmd == QLatin1String("screenshot")) {
        const bool saved = m_window->grabWindow().save(request.value(QStringLiteral("path")).toString());
        return saved ? QJsonObject{{QStringLiteral("ok"), true}} : failure(QStringLiteral("not saved"));
    }
    if (cmd == QLatin1String("window"))
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("visible"), m_window->isVisible()},
                {QStringLiteral("exposed"), m_window->isExposed()},
                {QStringLiteral("width"), m_window->width()},
                {QStringLiteral("height"), m_window->height()},
                {QStringLiteral("maximized"), bool(m_window->windowStates() & Qt::WindowMaximized)},
                {QStringLiteral("platform"), QGuiApplication::platformName()}};
    if (cmd == QLatin1String("maximise")) {
        // As the maximise button of Qt's own window frame (Wayland) asks for it.
        m_window->setWindowStates(m_window->windowStates() ^ Qt::WindowMaximized);
        return {{QStringLiteral("ok"), true}};
    }
    if (cmd == QLatin1String("hide")) {
        m_window->hide();
        return {{QStringLiteral("ok"), true}};
    }
    if (cmd == QLatin1String("close")) {
        // A close handler may refuse; ok says only that closing was requested.
        m_window->close();
        return {{QStringLiteral("ok"), true}};
    }
    return failure(QStringLiteral("unknown command"));
}

} // namespace host
