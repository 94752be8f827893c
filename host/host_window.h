#pragma once

#include "engine/engine_project.h"

#include <QIcon>
#include <QObject>
#include <QPoint>
#include <QSize>

#include <memory>

class QQuickWindow;

namespace engine {
class Engine;
class ViewController;
} // namespace engine

namespace host {

// The main window: the engine's view as a top-level window, created hidden and shown
// once the engine has presented its first frame. Closing it shuts the engine down and,
// when asked to, ends the event loop with exit code 0.
class HostWindow : public QObject {
    Q_OBJECT
public:
    explicit HostWindow(engine::EngineProject project, QObject *parent = nullptr);
    ~HostWindow() override;

    // False when the engine or its view cannot be created; the window stays hidden.
    bool openWindow(const QString &title, QPoint origin, QSize size);
    void setQuitWhenClosed(bool quit) { m_quitWhenClosed = quit; }
    // A start at login with a panel to return from: the first frame is drawn but the
    // window stays hidden until the panel icon or another start shows it.
    void setStartHidden(bool hidden) { m_startHidden = hidden; }

    QQuickWindow *window() const;
    engine::Engine *engine() const;

signals:
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool afterCreate(const QString &title, QPoint origin, QSize size);
    void beforeTeardown();
    void showNormal();
    void keepFixedSize(Qt::WindowState state);
    void onResized();

    engine::EngineProject m_project;
    std::unique_ptr<engine::ViewController> m_viewController;
    bool m_quitWhenClosed = false;
    bool m_startHidden = false;
    // The fixed size while a Wayland compositor's maximised (or full-screen) size is
    // taken and then given back.
    QSize m_givingBackFrom;
};

// The program's icon, from the pixels rendered at build time at each size the window
// carries (in the program's resources; a null icon elsewhere, in tests).
QIcon windowIcon();

} // namespace host
