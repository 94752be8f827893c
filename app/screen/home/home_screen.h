#pragma once

#include <QObject>
#include <QQmlEngine>

// The home screen's own state.
class HomeScreen : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
};
