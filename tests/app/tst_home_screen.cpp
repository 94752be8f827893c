#include "app/backend_config.h"
#include "app/dev_session.h"
#include "app/tunnel_fixtures.h"
#include "engine/engine.h"
#include "real_peer.h"
#include "screen/home/home_controller.h"
#include "screen/home/home_screen.h"
#include "session/setting_manager.h"
#include "storage/preferences_store.h"
#include "test_support.h"
#include "ui/controller_registry.h"
#include "ui/loading_hud.h"
#include "ui/navigator.h"
#include "ui_harness.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QQmlComponent>
#include <QTemporaryDir>
#include <QtTest>

// The home screen in the real window, signed in at korvessa-devbackend, with
// korvessa-tunneld in its simulated mode.
class TestHomeScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<devbackend::DevBackend> m_backend;
    // Empty means the simulated service. The tests branch on it for the expected address, the ping
    // and the skipped kill test.
    QString m_realPeerNamespace; // set when tests/tunnel/real_tunnel.sh runs this against a real peer
    QTemporaryDir m_dir;
    QProcess m_tunneld;
    // Declared last so that it is destroyed first: the window goes before the service process, the
    // folder holding its socket and the backend.
    std::unique_ptr<host::HostWindow> m_host;

    QQuickWindow *window() const { return m_host->window(); }
    QQuickItem *item(const char *name) const { return ui::findItem(window(), QString::fromLatin1(name)); }
    // A missing item reads as an empty string, so the QTRY macros can poll a text before its page
    // exists.
    QString text(const char *name) const
    {
        QQuickItem *i = item(name);
        return i ? i->property("text").toString() : QString();
    }
    // Rows name their value item alike ("value"), so the search has to start at the row; from the
    // window it could find another row's value.
    QString rowValue(const char *row) const
    {
        QQuickItem *r = item(row);
        QQuickItem *v = r ? ui::findItem(r, QStringLiteral("value")) : nullptr;
        return v ? v->property("text").toString() : QString();
    }

    // The flag in frame (Germany's, black on top) fills its round frame and shows nothing
    // outside the circle.
    void verifyFlagCutToCircle(QQuickItem *frame)
    {
        QVERIFY(frame);
        // The picture loads asynchronously, so its status is polled. The short wait after it gives
        // the window time to paint the loaded picture before the grab.
        QTRY_COMPARE_WITH_TIMEOUT(frame->property("status").toInt(), 2 /* RoundPicture::Ready */, 5000);
        QTest::qWait(50);
        const QImage shot = window()->grabWindow();
        const qreal size = frame->width();
        auto at = [&](qreal x, qreal y) { return ui::pixelAt(shot, frame, QPointF(x, y)); };
        // The corners of the frame lie outside the circle: the white of the bar or card.
        for (const QPointF corner :
             {QPointF(1.5, 1.5), QPointF(size - 1.5, 1.5), QPointF(1.5, size - 1.5), QPointF(size - 1.5, size - 1.5)})
            QCOMPARE(at(corner.x(), corner.y()), QColor(Qt::white));
        // Just inside the circle at its top, beyond the largest square inside it: the flag.
        QVERIFY2(at(size / 2, 2.5).lightness() < 60, qPrintable(at(size / 2, 2.5).name()));
        // Worked for a frame 32 wide: the largest square inside the circle starts 4.7 from the
        // top, so the point at 2.5 shows the flag only if it is cut to the circle and not shrunk
        // to fit inside it. A corner point at 1.5 is 20.5 from the centre, outside the radius of
        // 16.
        QVERIFY2(at(size / 2, size / 2).red() > 180, qPrintable(at(size / 2, size / 2).name())); // the red band
    }

private slots:
    // Qt Test forgets these patterns when a test function ends, so they are set again before each
    // one. A warning that names a qrc:/ file, as QML errors do, then fails the running test.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    void initTestCase()
    {
        useClientIdentity();
        m_realPeerNamespace = realPeerNamespace();
        m_backend = backendForRealPeer();
        QVERIFY(m_backend->listen());
        const QString base = m_backend->baseUrl().toString();
        useServicesForClient(base, base, base);
        if (m_realPeerNamespace.isEmpty()) {
            const QString socket = m_dir.filePath(QStringLiteral("tunneld.sock"));
            qputenv("KORVESSA_TUNNEL_SOCKET", socket.toUtf8());
            QVERIFY(startSimulatedTunnelService(m_tunneld, socket));
        } // otherwise the script's real service is at KORVESSA_TUNNEL_SOCKET

        // A stored session, as a sign-in would have left it.
        QVERIFY(storeSignedInSession(*m_backend));

        m_host = ui::startClient();
        QVERIFY(m_host);
        QTRY_COMPARE_WITH_TIMEOUT(ui::rootScreen(window()), QStringLiteral("homeScreen"), 8000);
    }

    void cleanupTestCase()
    {
        // The client goes first, so that it does not see its service vanish while it is still
        // running. The state check covers runs with a real peer, where m_tunneld was never
        // started.
        m_host.reset();
        if (m_tunneld.state() != QProcess::NotRunning) {
            m_tunneld.terminate();
            m_tunneld.waitForFinished();
        }
    }

    void showsTheFirstCountry()
    {
        // The country list comes from the backend, so the name is polled. The checks after it need
        // no polling of their own.
        QTRY_COMPARE_WITH_TIMEOUT(text("locationName"), QStringLiteral("Germany"), 5000);
        QVERIFY(item("mapImage")->property("source").toUrl().toString().endsWith(QStringLiteral("/assets/maps/de.svg")));
        QCOMPARE(rowValue("ipAddressRow"), QStringLiteral("-/-"));
        QCOMPARE(rowValue("timeElapsedRow"), QStringLiteral("Not Connected"));
        QCOMPARE(text("actionTitle"), QStringLiteral("Connect"));
        verifyFlagCutToCircle(item("locationFlag"));
        QTest::qWait(300);
        ui::saveScreenshot(window(), QStringLiteral("home-not-connected"));
    }

    // Whatever its shape, the map spans the window and is scaled to that width (a tall
    // one is cut at top and bottom, never narrowed).
    void mapSpansTheWidth_data()
    {
        // Qt Test calls this after initTestCase, so the backend's address is already known. The
        // tall picture is named here but written by the test function, before the client is asked
        // to load it.
        QTest::addColumn<QString>("map");
        QTest::addColumn<QSize>("shape"); // of the picture, for its expected height
        QTest::newRow("the country's square map")
            << m_backend->baseUrl().toString() + QStringLiteral("/assets/maps/de.svg") << QSize(200, 200);
        QTest::newRow("a tall map") << QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("tall.svg"))).toString() << QSize(100, 300);
        // A null string becomes an absent map in the test function, which makes the client fall
        // back to its own picture, 375 by 200.
        QTest::newRow("no map: the world map") << QString() << QSize(375, 200);
    }

    void mapSpansTheWidth()
    {
        QFETCH(QString, map);
        QFETCH(QSize, shape);
        QFile tall(m_dir.filePath(QStringLiteral("tall.svg")));
        QVERIFY(tall.open(QIODevice::WriteOnly));
        tall.write("<svg xmlns='http://www.w3.org/2000/svg' width='100' height='300'>"
                   "<rect width='100' height='300' fill='#FFD9CB'/></svg>");
        tall.close();
        HomeController *controller = ControllerRegistry::shared().find<HomeController>();
        // Kept so that the end of the function can select the first country again;
        // pickingAnotherCountryDisconnects expects row 0 to be the checked one.
        const SupportedLocation first = controller->supportedLocations()->first();
        SupportedLocation location = first;
        location.country->map = map.isEmpty() ? std::nullopt : std::optional<QString>(map);
        awaitTask(controller->selectServer(location));

        QQuickItem *image = item("mapImage");
        QTRY_COMPARE_WITH_TIMEOUT(image->property("status").toInt(), 2 /* Picture::Ready */, 5000);
        QCOMPARE(image->mapToScene(QPointF()).x(), 0.0);
        // The map is fitted into the item, which has the picture's proportions.
        QCOMPARE(image->width(), qreal(window()->width()));
        // In a window 375 wide the square map must be 375 high, the tall one 375 * 300 / 100 =
        // 1125 and the world map 200. One pixel of rounding is allowed.
        QVERIFY(qAbs(image->height() - window()->width() * qreal(shape.height()) / shape.width()) <= 1);
        if (map.contains(QLatin1String("tall"))) {
            QTest::qWait(100);
            // Drawn, and cut where its area ends: just above the area is the screen again.
            const QImage shot = window()->grabWindow();
            const QQuickItem *area = image->parentItem();
            auto at = [&](qreal x, qreal y) { return ui::pixelAt(shot, area, QPointF(x, y)); };
            QCOMPARE(at(area->width() / 2, area->height() / 2), QColor(0xFF, 0xD9, 0xCB));
            // The tall picture is higher than its area, so without clipping its fill colour would
            // also appear 2 pixels above the area's top edge.
            QVERIFY2(at(area->width() / 2, -2) != QColor(0xFF, 0xD9, 0xCB), "the map reaches above its area");
            ui::saveScreenshot(window(), QStringLiteral("home-tall-map"));
        }
        awaitTask(controller->selectServer(first));
    }

    void connects()
    {
        ui::tap(item("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text("actionTitle"), QStringLiteral("Disconnect"), 20000);
        QCOMPARE(rowValue("ipAddressRow"), m_realPeerNamespace.isEmpty() ? QStringLiteral("127.0.0.1") : QStringLiteral("10.99.0.2"));
        if (!m_realPeerNamespace.isEmpty()) {
            // A real tunnel: the peer answers through it.
            QCOMPARE(pingFromTunnelSide(), 0);
        }
        QElapsedTimer connectedFor;
        connectedFor.start();
        QTRY_COMPARE_WITH_TIMEOUT(rowValue("timeElapsedRow"), QStringLiteral("00:00:01"), 2500);
        QVERIFY(connectedFor.elapsed() > 300);
        QTRY_COMPARE(item("locationArrow")->opacity(), 0.0);
        QVERIFY(item("actionIcon")->property("source").toUrl().toString().endsWith(QStringLiteral("/ic_disconnect.svg")));
        QCOMPARE(item("actionButton")->property("color").value<QColor>(), QColor(0xF5, 0x55, 0x45));
        QVERIFY(item("locationGroup")->property("centered").toBool());
        QTest::qWait(400);
        ui::saveScreenshot(window(), QStringLiteral("home-connected"));
    }

    // The screen's look comes from the stage alone, each stage's in one place of the
    // screen's QML: here a screen of its own over a connection owner whose simulated
    // tunnel reports each stage in turn.
    void lookFollowsTheStage_data()
    {
        QTest::addColumn<QString>("word"); // as the tunnel reports it
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("notice"); // the lost tunnel's notice, with its Disconnect
        QTest::addColumn<bool>("centred"); // the country in the middle, without the arrow
        // The first stage the tunnel service tells, as a start that finds the tunnel up
        // hears it: the look is there at once, nothing on its way.
        QTest::addColumn<bool>("first");
        const QColor connect(0xFF, 0x6D, 0x3A), disconnect(0xF5, 0x55, 0x45);
        QTest::newRow("not connected") << "no_connection"
                                       << "Connect"
                                       << "ic_connect.svg" << connect << true << false << false << false;
        QTest::newRow("connecting") << "connecting"
                                    << "Connect"
                                    << "ic_connect.svg" << connect << true << false << false << false;
        QTest::newRow("connected") << "connected"
                                   << "Disconnect"
                                   << "ic_disconnect.svg" << disconnect << true << false << true << false;
        QTest::newRow("brought back") << "reconnect"
                                      << "Disconnect"
                                      << "ic_disconnect.svg" << disconnect << true << false << true << false;
        QTest::newRow("disconnecting") << "disconnecting"
                                       << "Connect"
                                       << "ic_connect.svg" << connect << true << false << false << false;
        QTest::newRow("lost, traffic blocked") << "connection_lost"
                                               << "Connect"
                                               << "ic_connect.svg" << connect << true << true << false << false;
        QTest::newRow("another user's tunnel") << "in_use_elsewhere"
                                               << "Connect"
                                               << "ic_connect.svg" << connect << false << false << false << false;
        QTest::newRow("connected, found at a start") << "connected"
                                                     << "Disconnect"
                                                     << "ic_disconnect.svg" << disconnect << true << false << true << true;
    }

    void lookFollowsTheStage()
    {
        QFETCH(QString, word);
        QFETCH(QString, title);
        QFETCH(QString, icon);
        QFETCH(QColor, colour);
        QFETCH(bool, enabled);
        QFETCH(bool, notice);
        QFETCH(bool, centred);
        QFETCH(bool, first);
        SimulatedTunnel tunnel;
        ConnectionController connection(tunnel);
        HomeScreen state(connection);
        QQmlComponent component(m_host->engine()->qmlEngine(), QUrl(QStringLiteral("qrc:/qt/qml/Korvessa/App/screen/home/HomeScreen.qml")));
        std::unique_ptr<QQuickItem> view(qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{QStringLiteral("screen"), QVariant::fromValue<QObject *>(&state)}})));
        QVERIFY2(view, qPrintable(component.errorString()));
        // From the opposite look first, so that nothing passes by staying as it was.
        if (!first)
            tunnel.report(centred ? QStringLiteral("connection_lost") : QStringLiteral("connected"));
        tunnel.report(word);
        const auto find = [&](const char *name) { return ui::findItem(view.get(), QString::fromLatin1(name)); };
        QCOMPARE(find("actionTitle")->property("text").toString(), title);
        QVERIFY(find("actionIcon")->property("source").toUrl().toString().endsWith(QLatin1Char('/') + icon));
        QCOMPARE(find("actionButton")->property("color").value<QColor>(), colour);
        QCOMPARE(find("actionButton")->isEnabled(), enabled);
        QCOMPARE(find("blockedNotice")->isVisible(), notice);
        QCOMPARE(find("unblockButton")->isEnabled(), notice);
        QCOMPARE(find("locationGroup")->property("centered").toBool(), centred);
        if (first) {
            QCOMPARE(find("locationGroup")->property("centring").toDouble(), centred ? 1.0 : 0.0);
            QCOMPARE(find("locationArrow")->opacity(), centred ? 0.0 : 1.0);
        }
        QTRY_COMPARE(find("locationArrow")->opacity(), centred ? 0.0 : 1.0);
        QTRY_COMPARE(find("locationGroup")->property("centring").toDouble(), centred ? 1.0 : 0.0);
    }

    void pickingAnotherCountryDisconnects()
    {
        ui::tap(item("locationButton"));
        QTRY_VERIFY(item("serverSelectionScreen"));
        QTRY_VERIFY(item("locationRow2"));
        // Lets the page finish sliding in, since the taps and the pixel checks below depend on
        // where the items are.
        QTest::qWait(500);
        QVERIFY(ui::findItem(item("locationRow0"), QStringLiteral("checkMark"))->isVisible());
        QVERIFY(!ui::findItem(item("locationRow2"), QStringLiteral("checkMark"))->isVisible());
        verifyFlagCutToCircle(ui::findItem(item("locationRow0"), QStringLiteral("rowFlag")));
        ui::saveScreenshot(window(), QStringLiteral("location-list"));

        ui::tap(item("locationRow0")); // the selected row does nothing
        QTest::qWait(100);
        QCOMPARE(Navigator::shared().currentRouteName(), QStringLiteral("/ServerSelectionScreen"));

        ui::tap(item("locationRow2"));
        QTRY_COMPARE(Navigator::shared().depth(), 1);
        QTRY_COMPARE(text("locationName"), QStringLiteral("Netherlands"));
        QTRY_COMPARE_WITH_TIMEOUT(text("actionTitle"), QStringLiteral("Connect"), 5000); // the disconnect went through
        // An absence cannot be polled for, because QTRY would pass at its first look. A fixed wait
        // gives a late connect time to show itself.
        QTest::qWait(1500);
        QCOMPARE(text("actionTitle"), QStringLiteral("Connect")); // and no connect followed
    }

    void connectAndDisconnectAgain()
    {
        ui::tap(item("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text("actionTitle"), QStringLiteral("Disconnect"), 20000);
        ui::tap(item("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text("actionTitle"), QStringLiteral("Connect"), 5000);
        // The address is back to its placeholder, so nothing of the last connection is left on the
        // screen.
        QCOMPARE(rowValue("ipAddressRow"), QStringLiteral("-/-"));
        QVERIFY(!Navigator::shared().currentRouteName().contains(QStringLiteral("dialog"))); // no busy message
    }

    // The tunnel service dies while a connect waits for the handshake: the screen goes
    // back to not connected, and once the service is back a connect works.
    void serviceKilledDuringConnect()
    {
        if (!m_realPeerNamespace.isEmpty())
            QSKIP("the real tunnel service belongs to the script");
        ui::tap(item("actionButton"));
        // The kill has to land in the middle of the attempt, so the row must read Connecting
        // first.
        QTRY_COMPARE_WITH_TIMEOUT(rowValue("timeElapsedRow"), QStringLiteral("Connecting"), 5000);
        m_tunneld.kill();
        // The same QProcess is started again below, which requires the old process to have ended.
        m_tunneld.waitForFinished();
        QTRY_COMPARE_WITH_TIMEOUT(rowValue("timeElapsedRow"), QStringLiteral("Not Connected"), 10000);
        QCOMPARE(text("actionTitle"), QStringLiteral("Connect"));
        // The overlay is itself a route on the navigator's stack, so it has to close by itself
        // before the loop below starts going back through what is left.
        QTRY_VERIFY_WITH_TIMEOUT(!LoadingHUD::isShowing(), 35000);
        while (Navigator::shared().depth() > 1)
            Navigator::shared().back(); // a message about the failed attempt, if any

        const QString socket = qEnvironmentVariable("KORVESSA_TUNNEL_SOCKET");
        m_tunneld.start(QStringLiteral(KORVESSA_BIN_DIR "/korvessa-tunneld"),
                        {QStringLiteral("--simulate"), QStringLiteral("--socket"), socket});
        QVERIFY(m_tunneld.waitForStarted());
        QTest::qWait(3500); // the client finds the service again on its own
        ui::tap(item("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text("actionTitle"), QStringLiteral("Disconnect"), 20000);
        ui::tap(item("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text("actionTitle"), QStringLiteral("Connect"), 5000);
    }

    // A long address loses its middle and stays in its row, clear of the label.
    void settingsFitALongAddressInItsRow()
    {
        const QString address = QStringLiteral("maximilian.alexander.longname@subdomain.example.com");
        // Stored before the settings page opens, so that the page finds it when it reads the
        // address.
        awaitTask(PreferencesStore::shared().setString(QStringLiteral("keyAuthorizedEmail"), address));
        ui::tap(item("menuButton"));
        QTRY_VERIFY(item("settingScreen"));
        QQuickItem *row = item("emailRow");
        QQuickItem *value = ui::findItem(row, QStringLiteral("value"));
        QTRY_COMPARE(value->property("text").toString(), address);
        QTest::qWait(400);
        // The text property keeps the whole address even when it is drawn shortened, so the
        // shortening is checked through truncated and elide.
        QVERIFY(value->property("truncated").toBool());
        QCOMPARE(value->property("elide").toInt(), int(Qt::ElideMiddle));
        QQuickItem *label = ui::findItem(row, QStringLiteral("label"));
        // A gap of at least 8 is required: a label at 16 that is 40 wide puts the value at 64 or
        // further right. The next checks bound its right edge by the row, and the row's by the
        // window.
        QVERIFY(value->x() >= label->x() + label->width() + 8);
        QVERIFY(value->x() + value->width() <= row->width());
        QVERIFY(row->mapToScene(QPointF(row->width(), 0)).x() <= window()->width());
        ui::saveScreenshot(window(), QStringLiteral("settings-long-address"));
        ui::tap(item("backButton"));
        QTRY_COMPARE(Navigator::shared().depth(), 1);
        QTest::qWait(400);
    }

    void settingsShowTheAddressAndSignOut()
    {
        awaitTask(PreferencesStore::shared().setString(QStringLiteral("keyAuthorizedEmail"), QStringLiteral("person@example.test")));
        ui::tap(item("menuButton"));
        QTRY_VERIFY(item("settingScreen"));
        QTRY_COMPARE(ui::findItem(item("emailRow"), QStringLiteral("value"))->property("text").toString(),
                     QStringLiteral("person@example.test"));
        QCOMPARE(text("sectionTitle"), QStringLiteral("ACCOUNT SETTINGS"));
        QTest::qWait(400);
        ui::saveScreenshot(window(), QStringLiteral("settings"));

        ui::tap(item("emailRow")); // does nothing
        // The dialog is opened twice. Cancel must keep both the settings page and the session;
        // Confirm, further down, must end them.
        ui::tap(item("logoutRow"));
        QTRY_VERIFY(item("dialogCancel"));
        ui::tap(item("dialogCancel"));
        QTRY_COMPARE(Navigator::shared().currentRouteName(), QStringLiteral("/SettingScreen"));
        QVERIFY(SettingManager::shared().authorizedData);

        ui::tap(item("logoutRow"));
        QTRY_VERIFY(item("dialogConfirm"));
        ui::tap(item("dialogConfirm"));
        QTRY_COMPARE_WITH_TIMEOUT(Navigator::shared().currentRouteName(), QStringLiteral("/EntranceScreen"), 6000);
        // A depth of 1 means that the entrance screen replaced the whole stack, so going back
        // cannot lead to a page of the ended session.
        QCOMPARE(Navigator::shared().depth(), 1);
        QVERIFY(!SettingManager::shared().authorizedData);
        QVERIFY(!PreferencesStore::shared().getString(QStringLiteral("keyAuthorizedEmail")));
        QVERIFY(!LoadingHUD::isShowing());
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included after it
// for the build to link.
QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
