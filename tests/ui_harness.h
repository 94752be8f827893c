#pragma once

#include "engine/engine_project.h"
#include "host/host_window.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtTest>

#include <memory>

namespace ui {

inline QQuickItem *findItem(QQuickItem *item, const QString &name)
{
    if (!item || item->objectName() == name)
        return item;
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

inline QQuickItem *findItem(QQuickWindow *window, const QString &name)
{
    return findItem(window->contentItem(), name);
}

// The screen the root route "/" shows now ("splashScreen", "entranceScreen", ...).
inline QString rootScreen(QQuickWindow *window)
{
    QQuickItem *content = findItem(window, QStringLiteral("rootRouteContent"));
    if (!content || content->childItems().isEmpty())
        return {};
    return content->childItems().first()->objectName();
}

// Starts the whole client in this process, as the executable does.
inline std::unique_ptr<host::HostWindow> startClient()
{
    auto host = std::make_unique<host::HostWindow>(engine::EngineProject::fromDataFolder(QStringLiteral(KORVESSA_DATA_DIR)));
    if (!host->openWindow(QStringLiteral("Korvessa VPN"), QPoint(100, 10), QSize(368, 800)))
        return nullptr;
    return host;
}

// A tap in the middle of item, as a person's click.
inline void tap(QQuickItem *item)
{
    QVERIFY(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

inline void tapAt(QQuickWindow *window, QPoint point)
{
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, point);
}

// The colour a grab of the window shows at a point of item (in the item's coordinates).
inline QColor pixelAt(const QImage &shot, const QQuickItem *item, QPointF point)
{
    return shot.pixelColor((item->mapToScene(point) * shot.devicePixelRatio()).toPoint());
}

// Saves what the window shows to build/screenshots/<name>.png.
inline void saveScreenshot(QQuickWindow *window, const QString &name)
{
    const QString folder = QStringLiteral(KORVESSA_BIN_DIR "/../screenshots");
    QDir().mkpath(folder);
    window->grabWindow().save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace ui
