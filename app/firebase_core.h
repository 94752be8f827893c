#pragma once

#include <QCoroTask>
#include <QMap>
#include <QVariantMap>

// The start-up's one use of Firebase: making sure the default app "[DEFAULT]" exists.
class FirebaseCore {
public:
    static constexpr const char *defaultAppName = "[DEFAULT]";
    // Completes with the default app ({name, options}); throws when the plug-in fails
    // or is missing.
    static QCoro::Task<QVariantMap> initializeApp(QVariantMap options);
    static void resetForTesting();
};
