/*
 * Plays both sides of a VPN connection: a case presses connect or disconnect, reads the calls the
 * simulated tunnel recorded, and reports stages back as the tunnel service would. The display
 * object then shows what the owner made of them. Locations and configurations come from a
 * development backend that is started and signed in to once. Each case gets a new connection owner
 * and home controller, but the tunnel, preferences store, navigator and controller registry are
 * shared, so a value or route left behind reaches later cases unless it is cleared. Calls to the
 * tunnel may be recorded after the triggering task has ended, so expected calls are waited for
 * with QTRY_COMPARE.
 */
#include "app/backend_config.h"
#include "app/dev_session.h"
#include "app/tunnel_fixtures.h"
#include "global_binding.h"
#include "platform/app_lifecycle.h"
#include "screen/home/home_controller.h"
#include "screen/home/home_screen.h"
#include "service/graphql_data_provider.h"
#include "service/restful_data_provider.h"
#include "session/setting_manager.h"
#include "storage/preferences_store.h"
#include "ui/controller_registry.h"
#include "ui/loading_hud.h"
#include "ui/navigator.h"
#include "vpn/connection_controller.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QWindow>
#include <QtTest>

// The home controller and the connection owner against the development backend and a
// simulated tunnel whose stages the test reports. Each case has an owner of its own.
class TestHomeController : public QObject {
    Q_OBJECT

    devbackend::DevBackend m_backend;
    // Declared before the owner and the controller, so it is destroyed after them and they never
    // outlive the tunnel they were given.
    SimulatedTunnel m_tunnel;
    // A reference to the tunnel's own list, so clearing it resets what the cases count. Each entry
    // holds the method name first and its arguments second.
    QList<QPair<QString, QVariantMap>> &m_calls = m_tunnel.calls;
    std::unique_ptr<ConnectionController> m_connection;
    // Built on a reference to *m_connection, so it has to go before the owner does. The member
    // order ensures that at the end, cleanup does so after each case.
    std::unique_ptr<HomeController> m_home;

    // Takes the stage name as the service sends it, such as "connected" or "denied", which is not
    // always the name of the resulting VpnStage.
    void stage(const char *wire) { m_tunnel.report(QString::fromLatin1(wire)); }
    int callsOf(const QString &method) const { return m_tunnel.callsOf(method); }

private slots:
    void initTestCase()
    {
        // The order matters: the backend must listen before its address is read, the address is
        // set before the providers are initialised, and the token is handed over once the GraphQL
        // provider is ready.
        QVERIFY(m_backend.listen());
        useBackendAt(m_backend.baseUrl().toString());
        awaitTask(GraphqlDataProvider::shared().initProvider());
        awaitTask(RestfulDataProvider::shared().initProvider());
        awaitTask(GraphqlDataProvider::shared().updateToken(signInAtDevBackend(m_backend)));
        Navigator::shared().start();
    }

    void init()
    {
        m_calls.clear();
        m_connection = std::make_unique<ConnectionController>(m_tunnel);
        m_home = std::make_unique<HomeController>(*m_connection);
        m_home->onInit();
        awaitTask(m_home->prepare());
        // From here on the owner receives the tunnel's stages. Without this, stage() would have no
        // effect and the cases would fail in less obvious places.
        QVERIFY(m_tunnel.following);
        // Preparing asks the service where the tunnel stands; the cases count from here.
        QTRY_COMPARE(callsOf(QStringLiteral("status")), 1);
        m_calls.clear();
    }

    void cleanup()
    {
        // Some cases drop the home controller themselves, so it can be null here.
        if (m_home)
            m_home->onClose();
        m_home.reset();
        m_connection.reset();
        LoadingHUD::hide();
        while (Navigator::shared().depth() > 1)
            Navigator::shared().back();
    }

    void clockText_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        // Zero seconds gives the text for no connection, not 00:00:00.
        QTest::newRow("zero") << qint64(0) << "Not Connected";
        QTest::newRow("one second") << qint64(1) << "00:00:01";
        // 3725 = 1 * 3600 + 2 * 60 + 5, so 01:02:05.
        QTest::newRow("hours") << qint64(3725) << "01:02:05";
        // 90061 = 86400 + 3600 + 60 + 1: from a full day on, a field for the days is put in front.
        QTest::newRow("a day") << qint64(90061) << "01:01:01:01";
        // 8640000 / 86400 = 100 days. The days field has at least two digits but grows when it
        // needs more.
        QTest::newRow("a hundred days") << qint64(8640000) << "100:00:00:00";
    }

    void clockText()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(HomeController::elapsedTimeText(seconds), text);
    }

    void prepareSelectsTheFirstLocation()
    {
        QCOMPARE(m_home->supportedLocations()->size(), 5);
        // Holds only while no country is kept in the preferences store, as a kept one is selected
        // instead (see theChosenCountryIsKept). Cases that pick a location therefore belong after
        // this one.
        QCOMPARE(m_home->displayObject().selectedCountry().value(QStringLiteral("code")).toString(), QStringLiteral("DE"));
        QCOMPARE(m_home->displayObject().ipAddress, QStringLiteral("-/-"));
    }

    void connectThenDisconnect()
    {
        QVERIFY(awaitTask(m_home->toggleVpnConnection()));
        QVERIFY(!LoadingHUD::isShowing());
        QTRY_COMPARE(callsOf(QStringLiteral("start")), 1);
        const QVariantMap start = m_calls.last().second;
        QCOMPARE(start.value(QStringLiteral("serverAddress")).toString(), m_backend.peer().endpoint);
        // The configuration sent must carry the same private key the controller holds, which shows
        // that it was built from the configuration just fetched.
        QVERIFY(start.value(QStringLiteral("wgQuickConfig"))
                    .toString()
                    .contains(QStringLiteral("PrivateKey = ") + *m_home->wireGuardConfig()->interface->privateKey));
        // The service name ends in the country code of the selected location, here DE.
        QCOMPARE(m_calls.first().second.value(QStringLiteral("win32ServiceName")).toString(), QStringLiteral("korvessa_vpn_DE"));

        stage("connecting");
        QCOMPARE(m_home->displayObject().timeElapsedString, QStringLiteral("Connecting"));
        QVERIFY(!awaitTask(m_home->toggleVpnConnection())); // busy: nothing sent
        stage("connected");
        const VpnDisplayObject &d = m_home->displayObject();
        // The address is filled in on connecting because the toggle had fetched a configuration.
        // In the next case there is none, and the placeholder stays.
        QCOMPARE(d.ipAddress, QStringLiteral("127.0.0.1"));
        QCOMPARE(d.stage, VpnStage::connected); // the screen's look follows (tst_home_screen)
        QCOMPARE(m_home->displayObject().timeElapsedString, QStringLiteral("Connecting")); // until the first tick
        QTRY_COMPARE_WITH_TIMEOUT(m_home->displayObject().timeElapsedString, QStringLiteral("00:00:01"), 2500);

        // The same toggle now disconnects, as the current stage is connected.
        QVERIFY(awaitTask(m_home->toggleVpnConnection()));
        QTRY_COMPARE(callsOf(QStringLiteral("stop")), 1);
        stage("disconnecting");
        // Text and seconds go back as soon as the tunnel starts to go down, without waiting for
        // "disconnected".
        QCOMPARE(m_home->displayObject().timeElapsedString, QStringLiteral("Not Connected"));
        QCOMPARE(m_home->displayObject().stage, VpnStage::disconnecting);
        QCOMPARE(m_home->elapsedSeconds(), 0);
    }

    void connectedWithoutConfigurationKeepsTheAddress()
    {
        // Reported without a toggle before it, as for a tunnel that was already up, so the
        // controller has no configuration to take an address from.
        stage("connected");
        QCOMPARE(m_home->displayObject().ipAddress, QStringLiteral("-/-"));
        QCOMPARE(m_home->displayObject().stage, VpnStage::connected);
        // A refused permission counts as disconnected, not as a stage of its own.
        stage("denied");
        QCOMPARE(m_home->currentStage(), VpnStage::disconnected);
    }

    void pauseAndResumeCatchUp()
    {
        stage("connected");
        // The clock must have passed zero before the pause, since a pause at zero stores nothing
        // (see pausedAtZeroStoresNothing).
        QTRY_COMPARE_WITH_TIMEOUT(m_home->elapsedSeconds(), 1, 2500);
        awaitTask(m_home->didChangeAppLifecycleState(HomeController::AppLifecycleState::paused));
        const auto stored = PreferencesStore::shared().getInt(QStringLiteral("keyCurrentConnectedElapsedTime"));
        QVERIFY(stored);
        // As if the program had been away for 149 seconds.
        awaitTask(PreferencesStore::shared().setInt(QStringLiteral("keyCurrentConnectedElapsedTime"), *stored - 149000));
        awaitTask(m_home->didChangeAppLifecycleState(HomeController::AppLifecycleState::resumed));
        // 1 second before the pause and 149 away make 150, which is 00:02:30. The text is compared
        // at once, so the resume itself has to update it rather than the next tick.
        QCOMPARE(m_home->displayObject().timeElapsedString, QStringLiteral("00:02:30"));
        // Resuming removes the stored value, so the same time away cannot be added twice.
        QVERIFY(!PreferencesStore::shared().getInt(QStringLiteral("keyCurrentConnectedElapsedTime")));
        stage("disconnected");
    }

    // On the desktop the client often sits beside the window that has the focus: the clock
    // keeps running then. Only a window out of sight (or an application the platform hides
    // or suspends) pauses it, and coming back catches up with the time away.
    void clockFollowsTheWindow_data()
    {
        QTest::addColumn<QString>("away");
        QTest::addColumn<bool>("pauses");
        QTest::newRow("another window has the focus") << "inactive" << false;
        QTest::newRow("minimised") << "minimised" << true;
        QTest::newRow("hidden") << "hidden" << true;
        QTest::newRow("application hidden") << "application hidden" << true;
        QTest::newRow("application suspended") << "application suspended" << true;
    }

    void clockFollowsTheWindow()
    {
        QFETCH(QString, away);
        QFETCH(bool, pauses);
        // The case needs a real window to minimise and hide, and no home screen is open here, so
        // it brings its own.
        QWindow window;
        window.resize(368, 680);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        AppLifecycle::shared().watchWindow(&window);
        // Minimising and hiding act on the window itself. The other rows only emit the
        // application's signal, which leaves the real application state unchanged, so comeBack has
        // to emit the active state in the same way.
        const auto goAway = [&] {
            if (away == QLatin1String("minimised"))
                window.showMinimized();
            else if (away == QLatin1String("hidden"))
                window.hide();
            else
                emit qGuiApp->applicationStateChanged(away == QLatin1String("inactive")                 ? Qt::ApplicationInactive
                                                          : away == QLatin1String("application hidden") ? Qt::ApplicationHidden
                                                                                                        : Qt::ApplicationSuspended);
        };
        const auto comeBack = [&] {
            // showNormal brings back a hidden window as well as a minimised one.
            if (away == QLatin1String("minimised") || away == QLatin1String("hidden"))
                window.showNormal();
            else
                emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        };

        stage("connected");
        // With the clock still at zero a pause would store nothing, and the check of the stored
        // value below would fail.
        QTRY_VERIFY_WITH_TIMEOUT(m_home->elapsedSeconds() >= 1, 2500);
        goAway();
        QCOMPARE(AppLifecycle::shared().isPaused(), pauses);
        const qint64 before = m_home->elapsedSeconds();
        const auto stored = PreferencesStore::shared().getInt(QStringLiteral("keyCurrentConnectedElapsedTime"));
        if (!pauses) {
            QVERIFY(!stored);
            QTRY_VERIFY_WITH_TIMEOUT(m_home->elapsedSeconds() > before, 2500); // still ticking
            comeBack();
            QVERIFY(!AppLifecycle::shared().isPaused());
        } else {
            QVERIFY(stored);
            // Longer than one tick of the clock, so a timer still running would show in the next
            // check.
            QTest::qWait(1200);
            QCOMPARE(m_home->elapsedSeconds(), before); // no tick while away
            // As if the window had been away for 30 seconds.
            awaitTask(PreferencesStore::shared().setInt(QStringLiteral("keyCurrentConnectedElapsedTime"), *stored - 30000));
            comeBack();
            QVERIFY(!AppLifecycle::shared().isPaused());
            // At least, not exactly, 30 more: the real wait of over a second counts as time away
            // too. With 1 second before, the clock shows 31 or more.
            QTRY_VERIFY(m_home->elapsedSeconds() >= before + 30);
            QVERIFY(!PreferencesStore::shared().getInt(QStringLiteral("keyCurrentConnectedElapsedTime")));
            const qint64 resumed = m_home->elapsedSeconds();
            QTRY_VERIFY_WITH_TIMEOUT(m_home->elapsedSeconds() > resumed, 2500); // and ticking again
        }
        // The window is local to this case, so the shared lifecycle object has to let go of it
        // before it is destroyed.
        AppLifecycle::shared().watchWindow(nullptr);
        stage("disconnected");
    }

    void pausedAtZeroStoresNothing()
    {
        stage("connected");
        // Paused right after connecting, before the first tick, so the elapsed time is still zero.
        awaitTask(m_home->didChangeAppLifecycleState(HomeController::AppLifecycleState::paused));
        QVERIFY(!PreferencesStore::shared().getInt(QStringLiteral("keyCurrentConnectedElapsedTime")));
        stage("disconnected");
    }

    void pickingAnotherLocationWhileConnected()
    {
        stage("connected");
        const SupportedLocation sweden = m_home->supportedLocations()->last();
        awaitTask(m_home->selectServer(sweden));
        // Picking another location takes the running tunnel down but does not bring up a new one:
        // the count of starts is still zero at the end.
        QTRY_COMPARE(callsOf(QStringLiteral("stop")), 1);
        QCOMPARE(m_home->displayObject().selectedLocation, sweden);
        awaitTask(m_home->selectServer(SupportedLocation())); // no country: ignored
        QCOMPARE(m_home->displayObject().selectedLocation, sweden);
        QCOMPARE(callsOf(QStringLiteral("start")), 0);
        stage("disconnected");
    }

    void cleanUpResetsEverything()
    {
        stage("connected");
        awaitTask(m_home->cleanUp());
        QTRY_COMPARE(callsOf(QStringLiteral("stop")), 1);
        QCOMPARE(m_home->displayObject(), VpnDisplayObject::initial());
        QVERIFY(m_home->supportedLocations()->isEmpty());
        // With the locations gone nothing is selected, so the toggle gives up and returns false.
        QVERIFY(!awaitTask(m_home->toggleVpnConnection()));
    }

    void failedConfigurationHidesTheOverlay()
    {
        SupportedLocation nowhere;
        // A country that is not among the backend's locations, so no configuration can be had for
        // it and the toggle fails after the selection itself was accepted.
        nowhere.country = SupportedLocationCountry{QStringLiteral("ZZ"), QStringLiteral("Nowhere"), std::nullopt, std::nullopt};
        awaitTask(m_home->selectServer(nowhere));
        QVERIFY(!awaitTask(m_home->toggleVpnConnection()));
        QVERIFY(!m_home->wireGuardConfig());
        // The failing path has to take the overlay down as well, or it would go on blocking the
        // window.
        QVERIFY(!LoadingHUD::isShowing());
        QCOMPARE(callsOf(QStringLiteral("start")), 0);
    }

    void pressWithoutLocationEndsInOneBusyMessage()
    {
        GlobalBind::shared().dependencies();
        // The screen works with the controller from the registry, not with m_home, so that is the
        // one to empty and to check.
        HomeController *registered = ControllerRegistry::shared().find<HomeController>();
        awaitTask(registered->cleanUp()); // nothing loaded: both attempts fail at once
        HomeScreen screen;
        QElapsedTimer pressed;
        pressed.start();
        screen.connectToVPN();
        QTRY_COMPARE(Navigator::shared().currentRouteName(), QStringLiteral("dialog_route"));
        // The first attempt and its one retry each wait connectDelayMs, so the message cannot come
        // sooner than two delays after the press.
        QVERIFY(pressed.elapsed() >= 2 * HomeScreen::connectDelayMs);
        // The count is back at zero once the message is up, so the next press gets its retry
        // again.
        QCOMPARE(registered->retryCount(), 0);
        QVERIFY(!LoadingHUD::isShowing());
        // Gives a second message time to appear. Depth 2 is then the base route with a single
        // dialog above it.
        QTest::qWait(300);
        QCOMPARE(Navigator::shared().depth(), 2); // one message only
    }

    // "Connect when Korvessa VPN starts": once the locations are there and the tunnel
    // service has said where the tunnel stands, one connect to the last country, through
    // the connection owner, unless a tunnel is up or on its way already.
    void connectsWhenReady_data()
    {
        QTest::addColumn<QString>("lastCountry"); // empty: none kept
        QTest::addColumn<QString>("reported"); // the first stage the service reports
        QTest::addColumn<QString>("connectsTo"); // empty: no connect
        QTest::newRow("the last country") << "JP"
                                          << "disconnected"
                                          << "JP";
        QTest::newRow("none kept: the first") << ""
                                              << "no_connection"
                                              << "DE";
        // XX is not among the locations, so the choice falls back to the first one, as if nothing
        // had been kept.
        QTest::newRow("the last country no longer offered: the first") << "XX"
                                                                       << "disconnected"
                                                                       << "DE";
        QTest::newRow("a lost tunnel: connects again") << "SE"
                                                       << "connection_lost"
                                                       << "SE";
        QTest::newRow("already connected: left as it is") << "JP"
                                                          << "connected"
                                                          << "";
        QTest::newRow("on its way: left as it is") << "JP"
                                                   << "connecting"
                                                   << "";
    }

    void connectsWhenReady()
    {
        QFETCH(QString, lastCountry);
        QFETCH(QString, reported);
        QFETCH(QString, connectsTo);
        const QString key = QLatin1String(ConnectionController::keyLastCountry);
        // The preference has to be settled before the owner is made and prepared, because
        // preparing reads it. Removing the key covers what an earlier row or case may have stored.
        if (lastCountry.isEmpty())
            awaitTask(PreferencesStore::shared().remove(key));
        else
            awaitTask(PreferencesStore::shared().setString(key, lastCountry));
        // A fresh owner, as at a start, that reads the last country.
        m_home.reset();
        // The assignment destroys the previous owner, which is why the home controller that refers
        // to it was dropped first.
        m_connection = std::make_unique<ConnectionController>(m_tunnel);
        ConnectionController &connection = *m_connection;
        awaitTask(connection.prepare());
        QTRY_COMPARE(callsOf(QStringLiteral("status")), 1);
        // Preparing asked for the status once more. With that call cleared, the first entry below
        // belongs to the connect.
        m_calls.clear();
        // A row without a connect still shows the kept country as selected: JP with "connected"
        // gives JP. XX gives DE, the country it connects to.
        const QString shown = connectsTo.isEmpty() ? lastCountry : connectsTo;
        QCOMPARE(connection.displayObject().selectedCountry().value(QStringLiteral("code")).toString(), shown);

        connection.connectWhenReady();
        QVERIFY(connection.connectWhenReadyPending()); // the service has not spoken yet
        stage(reported.toLatin1().constData());
        // The first report settles the request either way, even when the tunnel is up already and
        // nothing is to be done. It does not stay around for a later disconnect.
        QVERIFY(!connection.connectWhenReadyPending());
        if (connectsTo.isEmpty()) {
            // A connect would start after connectDelayMs, so the wait has to be longer than that
            // before the absence of a start means anything.
            QTest::qWait(2 * ConnectionController::connectDelayMs);
            QCOMPARE(callsOf(QStringLiteral("start")), 0);
            return;
        }
        QTRY_COMPARE(callsOf(QStringLiteral("start")), 1);
        QCOMPARE(m_calls.first().second.value(QStringLiteral("win32ServiceName")).toString(), QStringLiteral("korvessa_vpn_") + connectsTo);
        // Once: later stages do not connect again.
        stage("connecting");
        // Just the stage that set off the connect in the first row. With the request used up, it
        // must not do so again.
        stage("disconnected");
        QTest::qWait(2 * ConnectionController::connectDelayMs);
        QCOMPARE(callsOf(QStringLiteral("start")), 1);
        // Connecting stores the country really used, so after a fallback from XX or from no
        // country DE is kept.
        QCOMPARE(PreferencesStore::shared().getString(key), std::optional<QString>(connectsTo));
    }

    // The country chosen in the list is the one chosen at the next start.
    void theChosenCountryIsKept()
    {
        const SupportedLocation france = m_connection->supportedLocations()->at(1);
        awaitTask(m_connection->selectServer(france));
        QCOMPARE(PreferencesStore::shared().getString(QLatin1String(ConnectionController::keyLastCountry)), std::optional<QString>("FR"));
        // The next start's owner.
        ConnectionController next(m_tunnel);
        awaitTask(next.prepare());
        QCOMPARE(next.displayObject().selectedCountry().value(QStringLiteral("code")).toString(), QStringLiteral("FR"));
        // Removed so that later cases find no kept country and start from the first location
        // again.
        awaitTask(PreferencesStore::shared().remove(QLatin1String(ConnectionController::keyLastCountry)));
    }

    // What the panel does: Connect and Disconnect on the connection owner alone, with no
    // home screen and no home controller anywhere.
    void connectsAndDisconnectsWithoutAnyScreen()
    {
        GlobalBind::shared().dependencies();
        // Replaces the whole route stack, so that no home screen from an earlier case keeps a
        // controller in the registry.
        Navigator::shared().offAll(QStringLiteral("EntranceScreen"));
        m_home.reset();
        QVERIFY(!ControllerRegistry::shared().hasInstance(QStringLiteral("HomeController")));
        ConnectionController &connection = *m_connection;

        connection.connectToVPN();
        QTRY_COMPARE(callsOf(QStringLiteral("start")), 1);
        stage("connecting");
        stage("connected");
        QCOMPARE(connection.displayObject().stage, VpnStage::connected);
        QCOMPARE(connection.displayObject().ipAddress, QStringLiteral("127.0.0.1"));

        // The same call as for connecting: with the tunnel up it disconnects instead.
        connection.connectToVPN();
        QTRY_COMPARE(callsOf(QStringLiteral("stop")), 1);
        stage("disconnected");
        QCOMPARE(connection.displayObject().stage, VpnStage::disconnected);
        QCOMPARE(connection.retryCount(), 0);
        // Still the one start from the first press, so the disconnect was not taken for a lost
        // connection and retried.
        QCOMPARE(callsOf(QStringLiteral("start")), 1);
        // A busy message would have made dialog_route the current one.
        QCOMPARE(Navigator::shared().currentRouteName(), QStringLiteral("/EntranceScreen")); // no message
        QVERIFY(!ControllerRegistry::shared().hasInstance(QStringLiteral("HomeController")));
    }

    // Sign-out takes a tunnel that is up or on its way down through the connection owner,
    // whatever the window shows: the home screen, a screen above it, or no home screen.
    void signOutTakesTheTunnelDownFromAnyScreen_data()
    {
        QTest::addColumn<QStringList>("routes");
        QTest::addColumn<QString>("stage");
        QTest::newRow("home, connected") << QStringList{"HomeScreen"} << "connected";
        QTest::newRow("settings over home, connected") << QStringList{"HomeScreen", "SettingScreen"} << "connected";
        QTest::newRow("location list over home, connecting") << QStringList{"HomeScreen", "ServerSelectionScreen"} << "connecting";
        QTest::newRow("no home screen, connected") << QStringList{"EntranceScreen"} << "connected";
    }

    void signOutTakesTheTunnelDownFromAnyScreen()
    {
        QFETCH(QStringList, routes);
        QFETCH(QString, stage);
        GlobalBind::shared().dependencies();
        m_home.reset();
        // The first route replaces everything and the others are stacked above it, so
        // {"HomeScreen", "SettingScreen"} ends with the settings on top and home beneath.
        Navigator::shared().offAll(routes.first());
        for (const QString &route : routes.mid(1))
            Navigator::shared().getToWithTransition(route);
        // Only these rows have a registered home controller. The lookup is kept out of the other
        // row, as it could create the controller whose absence is checked below.
        if (routes.contains(QStringLiteral("HomeScreen")))
            awaitTask(ControllerRegistry::shared().find<HomeController>()->prepare());
        // Remembered before the sign-out and compared again after it. hasInstance only asks and
        // creates nothing.
        const bool homeShown = ControllerRegistry::shared().hasInstance(QStringLiteral("HomeController"));
        QCOMPARE(homeShown, routes.contains(QStringLiteral("HomeScreen")));
        // Gives the sign-out a session to end. The values are not checked afterwards.
        SettingManager::shared().authorizedData = AuthorizedData{QStringLiteral("a"), QStringLiteral("r")};
        // The fetched column hides the method of the same name, hence this->.
        this->stage(qPrintable(stage));
        const ConnectionController &connection = *m_connection;
        QCOMPARE(textForm(connection.currentStage()), QStringLiteral("VpnStage.") + stage);

        awaitTask(SettingManager::shared().logout());
        QTRY_COMPARE(callsOf(QStringLiteral("stop")), 1);
        // Sign-out resets the owner to noConnection at once, before the service has confirmed that
        // the tunnel is down.
        QCOMPARE(connection.currentStage(), VpnStage::noConnection);
        QCOMPARE(connection.displayObject(), VpnDisplayObject::initial());
        QVERIFY(connection.supportedLocations()->isEmpty());
        // Sign-out looked no controller up: none was made for it.
        QCOMPARE(ControllerRegistry::shared().hasInstance(QStringLiteral("HomeController")), homeShown);
        // The report that follows the stop, after which the shared tunnel is down for the next
        // case.
        this->stage("disconnected");
        Navigator::shared().offAll(QStringLiteral("EntranceScreen"));
    }

    void loadingTimerRetriesOnceThenSaysBusy()
    {
        // Shortens the loading timeout so that both rounds fit into the default wait of the QTRY
        // macros.
        m_home->setLoadingTimeoutForTesting(100);
        awaitTask(m_home->cleanUp()); // no location: every attempt fails at once
        m_home->startConnectionLoadingTimerIfNeeded();
        // The first timeout leads to the one retry, the second to the message. The count is still
        // 1 at the end, so no further attempt was made.
        QTRY_COMPARE(m_home->retryCount(), 1);
        QTRY_COMPARE(Navigator::shared().currentRouteName(), QStringLiteral("dialog_route"));
        QCOMPARE(m_home->retryCount(), 1);
    }
};

QTEST_MAIN(TestHomeController)
#include "tst_home_controller.moc"
