#pragma once

#include <QObject>
#include <QQmlEngine>
#include <QSizeF>

// Sizes in the screens are written for a 375 × 812 design canvas and scaled to the
// window: widths and fonts by width ÷ 375, heights by max(height, 700) ÷ 812, radii by
// the smaller factor. QML reads the factors (Scaled.qml wraps the conversions).
class ScreenScale : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qreal widthFactor READ widthFactor NOTIFY factorsChanged)
    Q_PROPERTY(qreal heightFactor READ heightFactor NOTIFY factorsChanged)
    Q_PROPERTY(qreal radiusFactor READ radiusFactor NOTIFY factorsChanged)
    Q_PROPERTY(QSizeF windowSize READ windowSize WRITE setWindowSize NOTIFY factorsChanged)
public:
    static constexpr qreal designWidth = 375;
    static constexpr qreal designHeight = 812;
    static constexpr qreal minimumHeight = 700;

    static ScreenScale &shared();
    static ScreenScale *create(QQmlEngine *, QJSEngine *);

    QSizeF windowSize() const { return m_window; }
    void setWindowSize(const QSizeF &size);

    qreal widthFactor() const { return m_window.width() / designWidth; }
    qreal heightFactor() const { return qMax(m_window.height(), minimumHeight) / designHeight; }
    qreal radiusFactor() const { return qMin(widthFactor(), heightFactor()); }

    Q_INVOKABLE qreal scaledWidth(qreal v) const { return v * widthFactor(); }
    Q_INVOKABLE qreal scaledHeight(qreal v) const { return v * heightFactor(); }
    Q_INVOKABLE qreal scaledRadius(qreal v) const { return v * radiusFactor(); }
    Q_INVOKABLE qreal scaledFont(qreal v) const { return v * widthFactor(); }

signals:
    void factorsChanged();

private:
    ScreenScale() = default;
    QSizeF m_window{designWidth, designHeight};
};
