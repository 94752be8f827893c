#include "ui/app_builder.h"

#include <QTimer>

void AppBuilder::restart(QQuickItem *context)
{
    for (QQuickItem *item = context; item; item = item->parentItem()) {
        if (auto *builder = qobject_cast<AppBuilder *>(item)) {
            // Later: the caller may be an item inside the subtree about to go.
            QTimer::singleShot(0, builder, [builder] {
                ++builder->m_key;
                emit builder->keyChanged();
            });
            return;
        }
    }
}
