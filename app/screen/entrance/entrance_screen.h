#pragma once

#include <QObject>
#include <QQmlEngine>

// The sign-in screen's own state.
class EntranceScreen : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
