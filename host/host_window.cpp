/*
 * Owns one view controller at a time and takes it from creation to teardown. openWindow() ends an
 * earlier window, builds the view and engine, registers plug-ins and leaves showing the window to
 * the first-frame callback. A close event, a reopening and the destructor all lead to
 * beforeTeardown(), which does nothing when no controller is left.
 */
#include "host/host_window.h"

#include "engine/engine.h"
#include "engine/view_controller.h"
#include "host/register_native_plugins.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QTimer>

Q_LOGGING_CATEGORY(lcHost, "korvessa.host")

namespace host {

HostWindow::HostWindow(engine::EngineProject project, QObject *parent) : QObject(parent), m_project(std::move(project))
{
    connect(qGuiApp, &QGuiApplication::fontDatabaseChanged, this, [this] {
        if (m_viewController)
            m_viewController->engine()->reloadSystemFonts();
    });
}

HostWindow::~HostWindow()
{
    beforeTeardown();
}

bool HostWindow::openWindow(const QString &title, QPoint origin, QSize size)
{
    beforeTeardown();
    return afterCreate(title, origin, size);
}

bool HostWindow::afterCreate(const QString &title, QPoint origin, QSize size)
{
    // Qt sizes windows in logical units and scales them per screen itself.
    m_viewController = engine::ViewController::create(size.width(), size.height(), std::make_unique<engine::Engine>(m_project));
    if (!m_viewController)
        return false;

    // create() has already started the engine, so the plug-ins are registered here, before control
    // returns to the event loop.
    RegisterNativePlugins(m_viewController->engine());

    QQuickWindow *view = m_viewController->view();
    view->setTitle(title);
    view->setGeometry(QRect(origin, size));
    view->setColor(Qt::white);
    view->installEventFilter(this);

    // m_startHidden is read when the frame arrives, so a change made before then still counts.
    m_viewController->setNextFrameCallback([this] {
        if (!m_startHidden)
            showNormal();
    });
    // A hidden window draws nothing, so its first swapped frame is the first one seen.
    connect(
        view, &QQuickWindow::frameSwapped, this, [] { qCDebug(lcHost) << "first frame presented"; }, Qt::SingleShotConnection);
    m_viewController->forceRedraw();
    return true;
}

void HostWindow::showNormal()
{
    if (m_viewController)
        m_viewController->view()->showNormal();
}

void HostWindow::beforeTeardown()
{
    if (m_viewController) {
        // Detached first, so events sent while the window is destroyed do not reach this object.
        m_viewController->view()->removeEventFilter(this);
        m_viewController.reset();
    }
}

bool HostWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Close && m_viewController && watched == m_viewController->view()) {
        // The window is being destroyed: shut the engine down once this event is done.
        QTimer::singleShot(0, this, [this] {
            // Teardown comes before the signal, so listeners of closed() already find window() and
            // engine() null.
            beforeTeardown();
            emit closed();
            if (m_quitWhenClosed)
                QCoreApplication::exit(0);
        });
    }
    // The base class returns false, so the close event still reaches the window.
    return QObject::eventFilter(watched, event);
}

QQuickWindow *HostWindow::window() const
{
    return m_viewController ? m_viewController->view() : nullptr;
}

engine::Engine *HostWindow::engine() const
{
    return m_viewController ? m_viewController->engine() : nullptr;
}

} // namespace host
