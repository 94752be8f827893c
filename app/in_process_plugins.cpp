/*
 * Runs each facility's registration in turn inside a guard that prints an exception to standard
 * output, so one failure does not keep the next from being tried.
 */
#include "in_process_plugins.h"

#include "platform/url_opener.h"
#include "storage/path_provider.h"
#include "storage/preferences_store.h"

#include <QTextStream>

#include <exception>

void InProcessPlugins::registerGuarded(const QString &facility, const std::function<void()> &registration)
{
    try {
        registration();
    } catch (const std::exception &e) {
        QTextStream(stdout) << facility << " threw an error while registering: " << QString::fromUtf8(e.what())
                            << ". This may cause the app to not work as expected." << Qt::endl;
    } catch (...) {
        // Reached by a thrown value that is not a std::exception and so has no text to print.
        QTextStream(stdout) << facility << " threw an error while registering. This may cause the app to not work as expected." << Qt::endl;
    }
}

void InProcessPlugins::registerAll()
{
    // The Google sign-in facility is installed with the Google sign-in itself.
    registerGuarded(QStringLiteral("GoogleSignInDesktop"), [] {});
    // Called for its effect: the returned folder is dropped, and an exception from the lookup is
    // reported here.
    registerGuarded(QStringLiteral("PathProvider"), [] { PathProvider::applicationSupportDirectory(); });
    registerGuarded(QStringLiteral("PreferencesStore"), [] { PreferencesStore::shared(); });
    registerGuarded(QStringLiteral("UrlOpener"), [] { UrlOpener::shared(); });
}
