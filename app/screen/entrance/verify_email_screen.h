#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QTimer>

// The code screen's state and actions; VerifyEmailScreen.qml makes one each time the
// screen opens, with the address and the request token of the sign-in screen.
class VerifyEmailScreen : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_NAMED_ELEMENT(VerifyEmailScreenState)
    Q_PROPERTY(QString email MEMBER m_email NOTIFY emailChanged)
    Q_PROPERTY(QString token MEMBER m_token)
    Q_PROPERTY(bool showsError READ showsError NOTIFY showsErrorChanged)
    Q_PROPERTY(QString resendStatus READ resendStatus NOTIFY resendStatusChanged)
    Q_PROPERTY(int remainingSeconds READ remainingSeconds NOTIFY resendStatusChanged)
public:
    static constexpr int codeLength = 6;
    static constexpr int countdownSeconds = 30;

    explicit VerifyEmailScreen(QObject *parent = nullptr);
    ~VerifyEmailScreen() override;

    void classBegin() override {}
    // Hands the address and the token to the controller.
    void componentComplete() override;

    bool showsError() const { return m_showsError; }
    QString resendStatus() const { return m_resendStatus; }
    int remainingSeconds() const { return m_remainingSeconds; }

    // The code field's text changed, by typing or by a paste: six characters verify at
    // once, any other length clears the error.
    Q_INVOKABLE void codeChanged(const QString &code);
    // The "Resend" link.
    Q_INVOKABLE void resend();
    // A long press on the cells: offers the clipboard's text, if any.
    Q_INVOKABLE void offerPaste();
    // "Back to Login": stops the countdown and closes the screen.
    Q_INVOKABLE void backToLogin();

    // Tests run the countdown faster than one tick a second.
    void setTickIntervalForTesting(int ms) { m_tickMs = ms; }

signals:
    void emailChanged();
    void showsErrorChanged();
    void resendStatusChanged();
    // The user accepted the paste: the field takes this text as if typed.
    void pasteAccepted(const QString &code);

private:
    QCoro::Task<> _verifyOtp(QString code);
    QCoro::Task<> _resendOtp();
    void _startTimer();
    void _stopTimer();
    void tick();
    void setShowsError(bool shows);
    void setResendStatus(const QString &status);

    QString m_email;
    QString m_token;
    bool m_showsError = false;
    QString m_resendStatus;
    int m_remainingSeconds = 0;
    QPointer<QTimer> m_countdownTimer;
    int m_tickMs = 1000;
};
