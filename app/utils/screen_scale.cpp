/*
 * Holds one window size for the process and hands it to QML under C++ ownership, so the engine
 * does not delete it; empty or unchanged sizes raise no signal.
 */
#include "utils/screen_scale.h"

ScreenScale &ScreenScale::shared()
{
    static ScreenScale *scale = new ScreenScale;
    return *scale;
}

ScreenScale *ScreenScale::create(QQmlEngine *, QJSEngine *)
{
    ScreenScale *scale = &shared();
    QQmlEngine::setObjectOwnership(scale, QQmlEngine::CppOwnership);
    return scale;
}

void ScreenScale::setWindowSize(const QSizeF &size)
{
    if (size == m_window || size.isEmpty())
        return;
    m_window = size;
    emit factorsChanged();
}
