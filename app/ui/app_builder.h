#pragma once

#include <QQuickItem>

// Wraps everything below the root so that it can be discarded and built again from
// nothing: QML rebuilds its content whenever key changes.
class AppBuilder : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int key READ key NOTIFY keyChanged)
public:
    using QQuickItem::QQuickItem;
    int key() const { return m_key; }

    // Rebuilds the subtree of the nearest AppBuilder above context; nothing when none.
    static void restart(QQuickItem *context);

signals:
    void keyChanged();

private:
    int m_key = 0;
};
