#pragma once

#include <QObject>

// Base of every screen controller: built by the registry on first lookup, closed when
// the route it is linked to leaves the navigation stack.
class Controller : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void onInit() {}
    virtual void onClose() {}
};
