#pragma once

#include "utils/controller.h"

class SettingController : public Controller {
    Q_OBJECT
    Q_PROPERTY(QString email READ email NOTIFY emailChanged)
public:
    QString email() const { return m_email; }
    void setEmail(const QString &email)
    {
        if (email != m_email) {
            m_email = email;
            emit emailChanged();
        }
    }

signals:
    void emailChanged();

private:
    QString m_email;
};
