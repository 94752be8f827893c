#include "utils/common_utils.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

namespace {
TextStyle style(int weight, qreal size, qreal lineHeight)
{
    TextStyle s;
    s.font.setFamily(QString::fromLatin1(CommonUtils::fontFamily));
    s.font.setWeight(QFont::Weight(weight));
    // Sizes are logical pixels; QFont takes whole pixels, rounded to the nearest.
    s.font.setPixelSize(qMax(1, qRound(size)));
    s.lineHeight = lineHeight;
    return s;
}
} // namespace

TextStyle CommonUtils::fontGeneralSansW400(qreal size, qreal lineHeight)
{
    return style(400, size, lineHeight);
}

TextStyle CommonUtils::fontGeneralSansW500(qreal size)
{
    return style(500, size, 1.0);
}

TextStyle CommonUtils::fontGeneralSansW600()
{
    return style(600, 14, 1.0);
}

void CommonUtils::resignKeyboard()
{
    auto *window = qobject_cast<QQuickWindow *>(QGuiApplication::focusWindow());
    if (!window) {
        // Off screen nothing has the system focus; the main window is the one to ask.
        const auto windows = QGuiApplication::topLevelWindows();
        for (QWindow *w : windows)
            if ((window = qobject_cast<QQuickWindow *>(w)))
                break;
    }
    if (!window)
        return;
    QQuickItem *focused = window->activeFocusItem();
    if (!focused || focused == window->contentItem())
        return;
    // Focus goes back to the enclosing focus scope, so no text field keeps its cursor.
    focused->setFocus(false, Qt::OtherFocusReason);
}
