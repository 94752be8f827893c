#include "host/host_window.h"

#include "engine/engine.h"
#include "engine/view_controller.h"
#include "host/register_native_plugins.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QLoggingCategory>
#include <QPixmap>
#include <QQuickWindow>
#include <QResource>
#include <QTimer>

#include <utility>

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

    RegisterNativePlugins(m_viewController->engine());

    QQuickWindow *view = m_viewController->view();
    view->setTitle(title);
    view->setGeometry(QRect(origin, size));
    view->setColor(Qt::white);
    // A fixed-size window: no maximise button where the window manager draws the frame.
    view->setFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                   | Qt::WindowCloseButtonHint);
    connect(view, &QWindow::windowStateChanged, this, &HostWindow::keepFixedSize);
    connect(view, &QWindow::widthChanged, this, &HostWindow::onResized);
    connect(view, &QWindow::heightChanged, this, &HostWindow::onResized);
    view->installEventFilter(this);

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

// Qt's own frame on Wayland has a maximise button all the same (and a window manager may
// not care for the missing hint): the window keeps its fixed size. On X11 the request is
// taken back at once. A Wayland compositor answers it with a size the window must take
// at its next frame (a smaller one is a protocol error that ends the program), and Qt
// does not send a take-back before that answer: there the limit goes until the
// compositor's size is on screen, then the window asks to be normal again and takes its
// limit back.
void HostWindow::keepFixedSize(Qt::WindowState state)
{
    QQuickWindow *view = window();
    if (!view || (state != Qt::WindowMaximized && state != Qt::WindowFullScreen) || !m_givingBackFrom.isEmpty())
        return;
    const QSize fixed = view->minimumSize();
    if (fixed != view->maximumSize())
        return;
    qCDebug(lcHost) << "the window keeps its fixed size: not" << (state == Qt::WindowMaximized ? "maximised" : "full screen");
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
        view->setWindowStates(Qt::WindowNoState);
        return;
    }
    m_givingBackFrom = fixed;
    constexpr int unlimited = (1 << 24) - 1; // QWindow's own largest size
    view->setMaximumSize(QSize(unlimited, unlimited));
}

void HostWindow::onResized()
{
    QQuickWindow *view = window();
    if (!view || m_givingBackFrom.isEmpty())
        return;
    if (view->size() != m_givingBackFrom) {
        // The compositor's size is taken: now the window can ask to be normal again.
        if (view->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen))
            QTimer::singleShot(0, view, [view] { view->setWindowStates(Qt::WindowNoState); });
        return;
    }
    if (!(view->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen))) {
        view->setMaximumSize(std::exchange(m_givingBackFrom, QSize()));
        qCDebug(lcHost) << "the window is back at its fixed size";
    }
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

QIcon windowIcon()
{
    QIcon icon;
    for (const int size : {KORVESSA_WINDOW_ICON_SIZES}) {
        const QResource pixels(QStringLiteral(":/host/korvessa-vpn-%1.argb").arg(size));
        const QByteArray bytes = pixels.uncompressedData();
        if (bytes.size() != qsizetype(size) * size * 4)
            continue;
        const QImage image(reinterpret_cast<const uchar *>(bytes.constData()), size, size, QImage::Format_ARGB32);
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace host
