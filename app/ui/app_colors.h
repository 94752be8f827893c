/*
 * Offers a fixed palette to QML as properties of a singleton, and to C++ as static functions that
 * need no instance. Each property reads the static function of the same name, so both sides get
 * the same value. CONSTANT spares QML bindings from watching for changes, which holds because the
 * getters return literals.
 */
#pragma once

#include <QColor>
#include <QObject>
#include <QQmlEngine>

// The program's named colours, all opaque; each name ends in its RGB value.
class AppColors : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor orangeFF6D3A READ orangeFF6D3A CONSTANT)
    Q_PROPERTY(QColor orangeF55545 READ orangeF55545 CONSTANT)
    Q_PROPERTY(QColor black0A0B0E READ black0A0B0E CONSTANT)
    Q_PROPERTY(QColor grayEFEFF1 READ grayEFEFF1 CONSTANT)
    Q_PROPERTY(QColor gray5B616E READ gray5B616E CONSTANT)
    Q_PROPERTY(QColor grayFAFAFA READ grayFAFAFA CONSTANT)
    Q_PROPERTY(QColor redFF3A3A READ redFF3A3A CONSTANT)
    Q_PROPERTY(QColor black323438 READ black323438 CONSTANT)
    Q_PROPERTY(QColor blue092A39 READ blue092A39 CONSTANT)
    Q_PROPERTY(QColor gray424242 READ gray424242 CONSTANT)
    Q_PROPERTY(QColor grayEEEEEE READ grayEEEEEE CONSTANT)
public:
    using QObject::QObject;
    // This QColor constructor ignores the top byte and sets alpha to 255, so six hex digits are
    // enough: 0xFF6D3A is red 255, green 109, blue 58.
    static QColor orangeFF6D3A() { return QColor(0xFF6D3A); }
    static QColor orangeF55545() { return QColor(0xF55545); }
    static QColor black0A0B0E() { return QColor(0x0A0B0E); }
    static QColor grayEFEFF1() { return QColor(0xEFEFF1); }
    static QColor gray5B616E() { return QColor(0x5B616E); }
    static QColor grayFAFAFA() { return QColor(0xFAFAFA); }
    static QColor redFF3A3A() { return QColor(0xFF3A3A); }
    static QColor black323438() { return QColor(0x323438); }
    static QColor blue092A39() { return QColor(0x092A39); }
    static QColor gray424242() { return QColor(0x424242); }
    static QColor grayEEEEEE() { return QColor(0xEEEEEE); }
};
