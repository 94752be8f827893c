#pragma once

#include "ui/text_style.h"

#include <QObject>
#include <QQmlEngine>

#include <functional>

// What a message or confirmation dialog shows and does; handed to MessageDialog.qml.
class DialogRequest : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the dialog functions")
    Q_PROPERTY(QString title MEMBER title CONSTANT)
    Q_PROPERTY(QString message MEMBER message CONSTANT)
    Q_PROPERTY(QString cancelText MEMBER cancelText CONSTANT)
    Q_PROPERTY(QString confirmText MEMBER confirmText CONSTANT)
    Q_PROPERTY(TextStyle confirmStyle MEMBER confirmStyle CONSTANT)
    Q_PROPERTY(bool twoButtons READ twoButtons CONSTANT)
    Q_PROPERTY(bool richText MEMBER richText CONSTANT)
public:
    using QObject::QObject;

    QString title;
    QString message;
    QString cancelText; // the only button of a message dialog ("Close")
    QString confirmText; // empty for a message dialog
    TextStyle confirmStyle;
    // The message is styled text (<b>, <br>); whatever came from outside must be escaped.
    bool richText = false;
    std::function<void()> onConfirm;

    bool twoButtons() const { return !confirmText.isEmpty(); }
    // "Close" or "Cancel": closes the dialog.
    Q_INVOKABLE void dismiss();
    // Closes the dialog, then runs onConfirm; only the first press counts.
    Q_INVOKABLE void confirm();

private:
    bool m_answered = false;
};

// Shows a dialog the caller has filled in; does not wait.
void showDialog(DialogRequest *request);
// Shows "Message" with the text and a "Close" button; does not wait.
void showAlertDialogOneButton_1(const QString &message);
// Shows a confirmation with cancelText then confirmText; onConfirm runs after it closes.
void showAlertDialogTwoButton(const QString &message, const QString &confirmText, std::function<void()> onConfirm,
                              const TextStyle &confirmStyle, const QString &cancelText, const QString &title);
