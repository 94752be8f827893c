#pragma once

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTimer>

// The splash's own state: it prepares the session once more and, 2 seconds after it was
// made (or once the start-up has read the stored session, when that takes longer),
// rebuilds the application so that the root route shows sign-in or home.
class SplashScreen : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(SplashScreenState)
    QML_UNCREATABLE("made by the root route")
public:
    static constexpr int kDurationMs = 2000;
    SplashScreen(QQuickItem *context, QObject *parent = nullptr);

private:
    void onTimeout();
    QPointer<QQuickItem> m_context;
    QPointer<QTimer> m_timer;
};
