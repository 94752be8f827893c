#pragma once

#include <QColor>
#include <QFont>
#include <QObject>
#include <QQmlEngine>

// A text style: font, colour and line height as a multiple of the size. QML applies it
// with StyledText.
struct TextStyle {
    Q_GADGET
    QML_VALUE_TYPE(textStyle)
    Q_PROPERTY(QFont font MEMBER font)
    Q_PROPERTY(QColor color MEMBER color)
    Q_PROPERTY(qreal lineHeight MEMBER lineHeight)
    Q_PROPERTY(qreal size READ size)
    Q_PROPERTY(int weight READ weight)
public:
    QFont font;
    QColor color = Qt::black;
    qreal lineHeight = 1.0;

    qreal size() const { return font.pixelSize(); }
    int weight() const { return font.weight(); }
    Q_INVOKABLE TextStyle withColor(const QColor &c) const
    {
        TextStyle s = *this;
        s.color = c;
        return s;
    }
    Q_INVOKABLE TextStyle withLineHeight(qreal h) const
    {
        TextStyle s = *this;
        s.lineHeight = h;
        return s;
    }
    bool operator==(const TextStyle &) const = default;
};
