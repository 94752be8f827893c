#pragma once

#include "ui/text_style.h"

#include <QCoroTask>
#include <QObject>
#include <QPair>
#include <QQmlEngine>

// The "General Sans" text styles (served by Inter) and the keyboard helper.
class CommonUtils : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    static constexpr const char *fontFamily = "General Sans";

    // Black, weight 400, the given size and line height.
    Q_INVOKABLE static TextStyle fontGeneralSansW400(qreal size, qreal lineHeight = 1.0);
    // Black, weight 500, line height 1.0.
    Q_INVOKABLE static TextStyle fontGeneralSansW500(qreal size);
    // Black, weight 600, size 14, line height 1.0.
    Q_INVOKABLE static TextStyle fontGeneralSansW600();

    // A fresh X25519 key pair (private, public), each standard padded Base64 of 32 bytes.
    // The name is historical: it is not a signing pair.
    static QCoro::Task<QPair<QString, QString>> generateKeyPairSigningEd25519();
    // The X25519 public key of a 32-byte private scalar (clamped first, as RFC 7748 says).
    static QByteArray x25519PublicKey(const QByteArray &privateKey);

    // Takes the keyboard focus away from the focused element, if any.
    Q_INVOKABLE static void resignKeyboard();
    // The same, for a press at scenePosition, unless it is on the focused element itself
    // (a press inside the field being edited places its cursor).
    Q_INVOKABLE static void resignKeyboardOutside(QPointF scenePosition);
};
