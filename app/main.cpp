#include "main.h"

#include "engine/engine.h"
#include "manager/setting_manager.h"
#include "my_http_overrides.h"
#include "service/graphql_data_provider.h"
#include "service/restful_data_provider.h"
#include "utils/app_config.h"
#include "utils/detach.h"
#include "utils/firebase_core.h"
#include "utils/platform_channels.h"
#include "utils/window_manager.h"

#include <QCoreApplication>
#include <QFont>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

Q_LOGGING_CATEGORY(lcStartup, "korvessa.startup")

namespace {

constexpr QSize kWindowSize(368, 680);

QCoro::Task<> prepareWindow()
{
    const WindowOptions options{kWindowSize, true, kWindowSize, kWindowSize};
    try {
        QCoro::Task<> preparing = WindowManager::shared().waitUntilReadyToShow(options, []() -> QCoro::Task<> {
            co_await WindowManager::shared().show();
            co_await WindowManager::shared().focus();
            qCDebug(lcStartup) << "window shown and focused";
        });
        co_await preparing;
    } catch (const std::exception &e) {
        qCWarning(lcStartup).noquote() << "window preparation - error =" << e.what();
    }
}

} // namespace

void AppEntryPoint::componentComplete()
{
    QPointer<QQmlEngine> engine = qmlEngine(this);
    // The host registers its plug-ins right after the engine starts: begin from the
    // event loop so that they are in place.
    QTimer::singleShot(0, this, [engine] {
        if (!engine)
            return;
        detach([](QPointer<QQmlEngine> engine) -> QCoro::Task<> {
            try {
                co_await runStartupSequence(engine);
            } catch (const std::exception &e) {
                qCCritical(lcStartup).noquote() << "start-up stopped - error =" << e.what();
            }
        }(engine));
    });
}

QCoro::Task<> runStartupSequence(QQmlEngine *qml)
{
    QPointer<QQmlEngine> engine = qml;
    auto *host = engine::Engine::fromQmlEngine(qml);
    if (host)
        PlatformChannels::setMessenger(host->messenger());

    try {
        const QString dataFolder = host ? host->project().dataFolder : QCoreApplication::applicationDirPath() + QStringLiteral("/data");
        AppConfig::setShared(AppConfig::load(dataFolder + QStringLiteral("/config.json")));
    } catch (const ConfigError &e) {
        qCCritical(lcStartup).noquote() << e.what();
        QCoreApplication::exit(1);
        co_return;
    }

    // 1. UI binding: the application font family is served by Inter.
    QFont::insertSubstitution(QStringLiteral("General Sans"), QStringLiteral("Inter"));
    qCDebug(lcStartup) << "step 1: UI binding ready";

    // 2.
    MyHttpOverrides::install(engine);
    qCDebug(lcStartup) << "step 2: HTTP client factory installed";

    // 3.
    co_await WindowManager::shared().ensureInitialized();
    qCDebug(lcStartup) << "step 3: window manager initialised";

    // 4. Not awaited: runs alongside the rest.
    detach(prepareWindow());
    qCDebug(lcStartup) << "step 4: window preparation started";

    // 5. A desktop window has no orientation to request; the request completes at once.
    qCDebug(lcStartup) << "step 5: portrait orientation requested";

    // 6.
    QCoro::Task<QVariantMap> firebase = FirebaseCore::initializeApp(AppConfig::shared().firebaseOptions);
    co_await firebase;
    qCDebug(lcStartup) << "step 6: Firebase default app ready";

    // 7.
    co_await SettingManager::shared().prepare();
    qCDebug(lcStartup) << "step 7: session prepared";

    // 8. After step 7, which loads the token.
    co_await GraphqlDataProvider::shared().initProvider();
    qCDebug(lcStartup) << "step 8: GraphQL client built";

    // 9.
    co_await RestfulDataProvider::shared().initProvider();
    qCDebug(lcStartup) << "step 9: REST client built";

    // 10.
    if (!engine || !host || !host->runApp(QUrl(QStringLiteral("qrc:/qt/qml/Korvessa/App/MyApp.qml"))))
        throw std::runtime_error("the root view could not be started");
    qCDebug(lcStartup) << "step 10: root view running";
}
