#pragma once

#include <QQmlEngine>

// Hands a process-wide C++ singleton to QML without letting the engine delete it.
template<typename T> T *exposeToQml(T &instance)
{
    QQmlEngine::setObjectOwnership(&instance, QQmlEngine::CppOwnership);
    return &instance;
}
