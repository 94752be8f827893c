#pragma once

#include "ui/controller.h"

#include <QHash>
#include <QPointer>
#include <QString>

#include <functional>
#include <stdexcept>

// Knows how to build each controller type, builds it on the first lookup, links it to
// the screen route that is current then (beneath any dialog or the loading overlay) and
// drops it when that route leaves the stack. Entries
// registered with re-creation build a fresh controller on the next lookup.
class ControllerRegistry {
public:
    static ControllerRegistry &shared();

    template<typename T> void lazyPut(std::function<T *()> build, bool fenix = true)
    {
        put(
            T::staticMetaObject.className(), [build] { return static_cast<Controller *>(build()); }, fenix);
    }
    // Throws std::logic_error naming the type when it was never registered.
    template<typename T> T *find() { return static_cast<T *>(find(QString::fromLatin1(T::staticMetaObject.className()))); }
    Controller *find(const QString &typeName);

    bool isRegistered(const QString &typeName) const { return m_entries.contains(typeName); }
    bool hasInstance(const QString &typeName) const;
    // Closes and drops every controller linked to the route.
    void disposeRoute(quint64 routeId);
    // Forgets every entry and instance (tests only).
    void clear();

private:
    struct Entry {
        std::function<Controller *()> build;
        bool fenix = true;
        QPointer<Controller> instance;
        quint64 routeId = 0;
    };
    void put(const QString &typeName, std::function<Controller *()> build, bool fenix);

    QHash<QString, Entry> m_entries;
};
