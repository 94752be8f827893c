/*
 * Holds one process-wide window size and signals when it changes, so QML bindings on the factors
 * recompute; empty sizes are ignored.
 */
#include "ui/screen_scale.h"
#include "ui/qml_singleton.h"

ScreenScale &ScreenScale::shared()
{
    static ScreenScale *scale = new ScreenScale;
    return *scale;
}

ScreenScale *ScreenScale::create(QQmlEngine *, QJSEngine *)
{
    return exposeToQml(shared());
}

void ScreenScale::setWindowSize(const QSizeF &size)
{
    if (size == m_window || size.isEmpty())
        return;
    m_window = size;
    emit factorsChanged();
}
