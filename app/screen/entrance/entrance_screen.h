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

    // The overlay, the e-mail step, then the code screen or the message.
    Q_INVOKABLE void doSignIn();
    Q_INVOKABLE void signInWithGoogle();

signals:
    void emailChanged();

private:
    QCoro::Task<> _doSignIn();
    QString m_email;
};
