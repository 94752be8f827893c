#pragma once

#include "global_binding.h"

#include <QObject>
#include <QQmlEngine>

// GlobalBind as QML sees it: the navigation application runs its binding when built.
class GlobalBinding : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE void dependencies() { GlobalBind::shared().dependencies(); }
};
