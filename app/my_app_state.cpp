/*
 * Decides which of the splash, entrance and home screens the root route shows, and keeps the
 * screen objects that QML then looks up by name. The choice depends on SettingManager: whether the
 * application has started, then whether authorized data is present. buildRootRoute has to run
 * before screenObject for a given screen, because only the choice fills the slot.
 */
#include "my_app_state.h"
#include "ui/qml_singleton.h"

#include "screen/entrance/entrance_screen.h"
#include "screen/home/home_controller.h"
#include "screen/home/home_screen.h"
#include "screen/splash/splash_screen.h"
#include "session/setting_manager.h"
#include "ui/controller_registry.h"
#include "ui/navigator.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcRoot, "korvessa.root")

MyAppState &MyAppState::shared()
{
    // Allocated once and never deleted, so references to it stay valid until the process ends.
    static MyAppState *state = new MyAppState;
    return *state;
}

MyAppState *MyAppState::create(QQmlEngine *, QJSEngine *)
{
    return exposeToQml(shared());
}

QString MyAppState::buildRootRoute(QQuickItem *context)
{
    const QString screen = chooseRootScreen(context);
    qCDebug(lcRoot).noquote() << "root route shows" << screen;
    return screen;
}

QString MyAppState::chooseRootScreen(QQuickItem *context)
{
    SettingManager &session = SettingManager::shared();
    // The first build sets the flag and shows the splash; later builds go on to the authorization
    // check.
    if (!session.isAppStarted) {
        session.isAppStarted = true;
        if (!m_splash)
            m_splash = new SplashScreen(context, this);
        return QStringLiteral("SplashScreen");
    }
    if (!session.authorizedData) {
        if (!m_entrance)
            m_entrance = new EntranceScreen(this);
        return QStringLiteral("EntranceScreen");
    }
    // prepare() is started only when the slot is empty, so rebuilding the route with a home screen
    // in place does not start it again.
    if (!m_home) {
        // Not awaited.
        ControllerRegistry::shared().find<HomeController>()->prepare();
        m_home = new HomeScreen(this);
    }
    return QStringLiteral("HomeScreen");
}

QObject *MyAppState::screenObject(const QString &screenType) const
{
    if (screenType == QLatin1String("SplashScreen"))
        return m_splash;
    if (screenType == QLatin1String("EntranceScreen"))
        return m_entrance;
    if (screenType == QLatin1String("HomeScreen"))
        return m_home;
    return nullptr;
}

QUrl MyAppState::screenSource(const QString &screenType) const
{
    return Navigator::screenSource(screenType);
}

void MyAppState::resetForTesting()
{
    // The slots are QPointers, so deleting an object also sets its slot to null.
    delete m_splash;
    delete m_entrance;
    delete m_home;
}
