#include "ui/common_utils.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>

#include <sodium.h>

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

namespace {
QQuickWindow *mainWindow()
{
    auto *window = qobject_cast<QQuickWindow *>(QGuiApplication::focusWindow());
    if (window)
        return window;
    // Off screen nothing has the system focus; the main window is the one to ask.
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *w : windows)
        if ((window = qobject_cast<QQuickWindow *>(w)))
            return window;
    return nullptr;
}

// The element that holds the keyboard, or none. A focus scope holding it (a page, a
// dialog, the loading overlay) is where focus goes back to: it keeps it, so that a
// dialog keeps its keys.
QQuickItem *focusedElement(QQuickWindow *window)
{
    QQuickItem *focused = window ? window->activeFocusItem() : nullptr;
    if (!focused || focused == window->contentItem() || (focused->flags() & QQuickItem::ItemIsFocusScope))
        return nullptr;
    return focused;
}
} // namespace

void CommonUtils::resignKeyboard()
{
    if (QQuickItem *focused = focusedElement(mainWindow()))
        // Focus goes back to the enclosing focus scope, so no text field keeps its cursor.
        focused->setFocus(false, Qt::OtherFocusReason);
}

void CommonUtils::resignKeyboardOutside(QPointF scenePosition)
{
    QQuickItem *focused = focusedElement(mainWindow());
    if (focused && !focused->contains(focused->mapFromScene(scenePosition)))
        focused->setFocus(false, Qt::OtherFocusReason);
}

namespace {
void clamp(unsigned char *scalar)
{
    scalar[0] &= 0xF8;
    scalar[31] &= 0x7F;
    scalar[31] |= 0x40;
}
} // namespace

QByteArray CommonUtils::x25519PublicKey(const QByteArray &privateKey)
{
    if (privateKey.size() != crypto_scalarmult_curve25519_SCALARBYTES || sodium_init() < 0)
        return {};
    QByteArray scalar = privateKey;
    clamp(reinterpret_cast<unsigned char *>(scalar.data()));
    QByteArray publicKey(crypto_scalarmult_curve25519_BYTES, Qt::Uninitialized);
    crypto_scalarmult_curve25519_base(reinterpret_cast<unsigned char *>(publicKey.data()),
                                      reinterpret_cast<const unsigned char *>(scalar.constData()));
    sodium_memzero(scalar.data(), scalar.size());
    return publicKey;
}

QCoro::Task<QPair<QString, QString>> CommonUtils::generateKeyPairSigningEd25519()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium could not be initialised");
    QByteArray privateKey(crypto_scalarmult_curve25519_SCALARBYTES, Qt::Uninitialized);
    randombytes_buf(privateKey.data(), privateKey.size());
    clamp(reinterpret_cast<unsigned char *>(privateKey.data()));
    const QByteArray publicKey = x25519PublicKey(privateKey);
    const QPair<QString, QString> pair{QString::fromLatin1(privateKey.toBase64()), QString::fromLatin1(publicKey.toBase64())};
    sodium_memzero(privateKey.data(), privateKey.size());
    co_return pair;
}
