#pragma once

#include <QCoroTask>
#include <QObject>
#include <QQmlEngine>

// The sign-in screen's own state: the typed address, kept as long as the screen object
// lives (the root keeps one), so it survives a trip to the code screen and back.
class EntranceScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(EntranceScreenState)
    Q_PROPERTY(QString email MEMBER m_email NOTIFY emailChanged)
public:
    using QObject::QObject;

    // The overlay, the e-mail step, then the code screen or the message. Ignored while
    // an earlier one still waits for the service.
    Q_INVOKABLE void doSignIn();
    // The browser sign-in, without an overlay. A tap while an attempt waits starts a new
    // one (the browser opens again); the one it replaces ends without a message.
    Q_INVOKABLE void signInWithGoogle();

signals:
    void emailChanged();

private:
    QCoro::Task<> _doSignIn();
    QCoro::Task<> _signInWithGoogle();
    QString m_email;
    bool m_signingIn = false;
    quint64 m_googleAttempts = 0;
};
