#pragma once

#include <QString>

#include <functional>

// Installs the application's in-process facilities before its entry point runs, in
// order: desktop Google sign-in, folder locator, preferences store, URL opener. A
// facility that fails to install is reported on the console and skipped.
class InProcessPlugins {
public:
    static void registerAll();
    // Runs one registration, reporting a failure instead of passing it on.
    static void registerGuarded(const QString &facility, const std::function<void()> &registration);
};
