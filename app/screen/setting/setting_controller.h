#pragma once

#include "ui/controller.h"

#include <QCoroTask>
#include <QQmlEngine>

// The settings screen's controller: the signed-in account's e-mail address.
class SettingController : public Controller {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("built by the controller registry")
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
public:
    QString email() const { return m_email; }
    void setEmail(const QString &email)
    {
        m_email = email;
        emit emailChanged(); // observers refresh even when the text is the same
    }
    // Shows the saved address; an absent or empty one leaves the shown text as it is.
    QCoro::Task<> prepare();

signals:
    void emailChanged();

private:
    QString m_email;
};
