/*
 * Switches Qt Quick to its software renderer when no GPU render node is found, unless the
 * environment already names a backend.
 */
#include "host/graphics_backend.h"

#include <QDir>
#include <QLoggingCategory>
#include <QQuickWindow>
#include <QSGRendererInterface>

Q_DECLARE_LOGGING_CATEGORY(lcHost)

namespace host {

void chooseSceneGraphBackend()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    // Device nodes are listed only with the System filter.
    const bool hasGpu = !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
    if (hasGpu)
        return;
    qCDebug(lcHost) << "no GPU render node: drawing with the software renderer";
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

} // namespace host
