#include "main.h"

#include "base/app_config.h"
#include "base/detach.h"
#include "base/log_text.h"
#include "desktop/desktop_integration.h"
#include "engine/after_first_frame.h"
#include "engine/engine.h"
#include "firebase_core.h"
#include "platform/app_lifecycle.h"
#include "platform/platform_channels.h"
#include "platform/window_manager.h"
#include "service/graphql_data_provider.h"
#include "service/my_http_overrides.h"
#include "service/restful_data_provider.h"
#include "session/setting_manager.h"
#include "ui/common_utils.h"
#include "ui/navigator.h"
#include "vpn/connect_on_start.h"
#include "vpn/outside_vpn_choice.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QDBusConnection>
#include <QFont>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

Q_LOGGING_CATEGORY(lcStartup, "korvessa.startup")

namespace {

constexpr QSize kWindowSize(368, 680);
// How long a hidden start waits for the panel's watcher to say whether it shows the icon.
constexpr std::chrono::seconds kPanelAnswerLimit(6);
// How long the session steps wait for a first frame that does not come.
constexpr std::chrono::seconds kFirstFrameLimit(3);
constexpr QLatin1StringView kRootView("qrc:/qt/qml/Korvessa/App/MyApp.qml");

// Shows and focuses the window (the window manager's show waits for its first frame),
// unless a start at login keeps it in the panel.
QCoro::Task<> showAndFocus(bool startHidden)
{
    if (startHidden) {
        // The icon is offered; whether a panel shows it is the bus's answer, awaited here
        // and not by the start. A hidden window with no icon to bring it back is shown.
        DesktopIntegration &desktop = DesktopIntegration::shared();
        if (!desktop.panelKnown()) {
            auto answered = qCoro(&desktop, &DesktopIntegration::panelChanged, kPanelAnswerLimit);
            co_await answered;
        }
        if (desktop.inPanel()) {
            qCDebug(lcStartup) << "window kept hidden: started at login, shown from the panel";
            co_return;
        }
        qCDebug(lcStartup) << "no panel shows the icon: the window is shown after all";
    }
    try {
        co_await WindowManager::shared().show();
        co_await WindowManager::shared().focus();
        qCDebug(lcStartup) << "window shown and focused";
    } catch (const std::exception &e) {
        qCWarning(lcStartup).noquote() << "window show - error =" << e.what();
    }
}

// Size, place and limits are set before anything is drawn, so that the first frame is
// drawn at the window's own size and the window never shows at the host's size first;
// showing it runs alongside the rest of the start.
QCoro::Task<> prepareWindow(bool startHidden)
{
    const WindowOptions options{kWindowSize, true, kWindowSize, kWindowSize};
    try {
        QCoro::Task<> preparing = WindowManager::shared().waitUntilReadyToShow(options, {});
        co_await preparing;
    } catch (const std::exception &e) {
        qCWarning(lcStartup).noquote() << "window preparation - error =" << e.what();
    }
    detach(showAndFocus(startHidden));
}

// Completes once view has presented its first frame; at once without a view (a start
// kept in the panel draws nothing), and after a few seconds for a view that never draws.
QCoro::Task<> firstFrameOnScreen(QQuickWindow *view)
{
    // Awaited as a timer, not through its timeout signal: QCoro's signal awaiter binds a
    // reference to the null QPrivateSignal argument Qt passes, which is undefined behaviour.
    // The timer is running while awaited (an idle timer completes at once) and the first
    // frame cuts it short.
    QTimer presented;
    presented.setSingleShot(true);
    presented.start(kFirstFrameLimit);
    engine::afterFirstFrame(
        view, &presented, [&presented] { presented.start(0); }, kFirstFrameLimit);
    co_await presented;
}

} // namespace

void AppEntryPoint::componentComplete()
{
    QPointer<QQmlEngine> engine = qmlEngine(this);
    // The types of the root view and of what its first frame shows (the route "/" with
    // the splash, the first screen of every start) are read on the QML loader thread from
    // here on, Qt Quick's own among them, the largest of a start's imports. Meanwhile the
    // host sets up and the steps before the root view run on this thread.
    if (auto *host = engine::Engine::fromQmlEngine(engine))
        host->preloadApp({QUrl(kRootView), Navigator::rootRouteSource(), Navigator::screenSource(QStringLiteral("SplashScreen"))});
    // The host registers its plug-ins right after the engine starts: begin from the
    // event loop so that they are in place.
    // Started at login: the window waits in the panel, where there is one.
    const bool startHidden = m_arguments.contains(QStringLiteral("--hidden"));
    QTimer::singleShot(0, this, [engine, startHidden] {
        if (!engine)
            return;
        detach(runStartupSequence(engine, startHidden));
    });
}

namespace {

// Where the start-up sequence is, for the one line that names a step that failed.
struct StartupStep {
    int number = 0;
    const char *name = "";
};

// The window is shown whatever happened, with a page saying the program could not start,
// so that no start ends as a process without a window that nobody can close.
void showStartupFailure(QPointer<QQmlEngine> engine)
{
    auto *host = engine ? engine::Engine::fromQmlEngine(engine) : nullptr;
    if (!host)
        return;
    if (!host->runApp(QUrl(QStringLiteral("qrc:/qt/qml/Korvessa/App/StartupFailure.qml"))))
        host->runEmpty();
    // A start at login keeps the window in the panel; a failed start shows it all the same.
    detach(WindowManager::shared().bringToFront());
}

} // namespace

QCoro::Task<> runStartupSequence(QQmlEngine *qml, bool startHidden)
{
    QPointer<QQmlEngine> engine = qml;
    auto *host = engine::Engine::fromQmlEngine(qml);
    if (host) {
        PlatformChannels::setMessenger(host->messenger());
        // The clock and whatever else stops while nobody can see the window.
        AppLifecycle::shared().watchWindow(host->view());
    }

    try {
        const QString dataFolder = host ? host->project().dataFolder : QCoreApplication::applicationDirPath() + QStringLiteral("/data");
        AppConfig::setShared(AppConfig::load(dataFolder + QStringLiteral("/config.json")));
    } catch (const ConfigError &e) {
        qCCritical(lcStartup).noquote() << e.what();
        QCoreApplication::exit(1);
        co_return;
    }

    StartupStep step;
    try {
        // 1. UI binding: the application font family is served by Inter.
        step = {1, "UI binding"};
        QFont::insertSubstitution(QStringLiteral("General Sans"), QStringLiteral("Inter"));
        // Text without a style of its own is in the same family, so that no other face is
        // looked up and mapped for it.
        QFont uiFont = QGuiApplication::font();
        uiFont.setFamily(QString::fromLatin1(CommonUtils::fontFamily));
        QGuiApplication::setFont(uiFont);
        qCDebug(lcStartup) << "step 1: UI binding ready";

        // 2.
        step = {2, "HTTP client factory"};
        MyHttpOverrides::install(engine);
        qCDebug(lcStartup) << "step 2: HTTP client factory installed";

        // 3.
        step = {3, "window manager"};
        QCoro::Task<> initializing = WindowManager::shared().ensureInitialized();
        co_await initializing;
        qCDebug(lcStartup) << "step 3: window manager initialised";

        // 4. The window's size, place and limits are awaited; its show and focus run
        // alongside the rest.
        step = {4, "window preparation"};
        // A hidden start needs the panel icon to come back from: it is made first. A shown
        // window draws first: the icon and its menu cost a sixth of a start.
        const bool inPanel = startHidden && DesktopIntegration::shared().start();
        if (!startHidden)
            engine::afterFirstFrame(host ? host->view() : nullptr, &DesktopIntegration::shared(),
                                    [] { DesktopIntegration::shared().start(); });
        // Apps outside the VPN: the user manager's new scopes of chosen apps go out from
        // then on. Nothing of it before the first frame (a hidden start has none to wait
        // for: the fallback runs it).
        engine::afterFirstFrame(host && !startHidden ? host->view() : nullptr, &OutsideVpnApps::shared(),
                                [] { OutsideVpnApps::shared().start(QDBusConnection::sessionBus()); });
        QCoro::Task<> sizing = prepareWindow(inPanel);
        co_await sizing;
        qCDebug(lcStartup) << "step 4: window prepared, shown with its first frame";

        // 5. A desktop window has no orientation to request; the request completes at once.
        step = {5, "portrait orientation"};
        qCDebug(lcStartup) << "step 5: portrait orientation requested";

        // 6.
        step = {6, "Firebase default app"};
        QCoro::Task<QVariantMap> firebase = FirebaseCore::initializeApp(AppConfig::shared().firebaseOptions);
        co_await firebase;
        qCDebug(lcStartup) << "step 6: Firebase default app ready";

        // 10. The root view comes before the session steps: its first frame (the splash)
        // is on screen before the keyring is asked for the session's key, so that an
        // unlock prompt comes after the window. The splash stays until step 9 is done.
        step = {10, "root view"};
        SettingManager::shared().holdStoredSession();
        if (!engine || !host || !host->runApp(QUrl(kRootView)))
            throw std::runtime_error("the root view could not be started");
        qCDebug(lcStartup) << "step 10: root view running";
        QCoro::Task<> drawn = firstFrameOnScreen(host && !startHidden ? host->view() : nullptr);
        co_await drawn;
        if (!engine)
            co_return;
        SettingManager::shared().releaseStoredSession();

        // 7. With a stored session this starts a renewal, which goes out once the REST
        // client of step 9 exists.
        step = {7, "session"};
        QCoro::Task<> preparing = SettingManager::shared().prepare();
        co_await preparing;
        qCDebug(lcStartup) << "step 7: session prepared";
        // "Connect when Korvessa VPN starts": once the session and its locations are there.
        ConnectOnStart::shared().start();

        // 8. After step 7, which loads the token.
        step = {8, "GraphQL client"};
        QCoro::Task<std::optional<QString>> reading = SettingManager::shared().getAuthorizedAccessToken();
        const std::optional<QString> accessToken = co_await reading;
        QCoro::Task<> graphql = GraphqlDataProvider::shared().initProvider(accessToken);
        co_await graphql;
        qCDebug(lcStartup) << "step 8: GraphQL client built";

        // 9.
        step = {9, "REST client"};
        QCoro::Task<> rest = RestfulDataProvider::shared().initProvider();
        co_await rest;
        qCDebug(lcStartup) << "step 9: REST client built";
        SettingManager::shared().markSessionSettled();
    } catch (const std::exception &e) {
        qCCritical(lcStartup).noquote() << QStringLiteral("start-up stopped at step %1 (%2) - error = %3")
                                               .arg(step.number)
                                               .arg(QLatin1String(step.name), logText::oneLine(QString::fromUtf8(e.what())));
        showStartupFailure(engine);
    }
}
