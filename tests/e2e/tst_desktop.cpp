#include "automation_client.h"
#include "desktop_standins.h"
#include "devbackend/dev_backend.h"
#include "private_session_bus.h"
#include "real_peer.h"
#include "shot_folder.h"
#include "tunneld/service_client.h"

#include <QDBusConnectionInterface>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <csignal>

// The real korvessa_vpn in a real window beside a desktop played by the test on a
// private session bus: a panel that shows its icon and clicks in its menu, and a
// notification server. The tunnel service runs simulated; killing it is the tunnel
// lost from outside.
class TestDesktop : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;
    // Its list runs on through the whole test run, so a test notes the size first and compares
    // only what mid() gives from there.
    NotificationServer m_notifications;
    // Its items are counted over all client starts: each start is expected to add one, and the
    // last is the current client's.
    StatusNotifierWatcher m_panel;
    std::unique_ptr<devbackend::DevBackend> m_backend;
    // Kept across client starts, which is how a new start finds the stored session and the
    // preferences of the one before.
    QTemporaryDir m_home;
    QTemporaryDir m_run;
    QString m_tunnelSocket;
    QProcess m_tunneld;
    QProcess m_client;
    // Output of all client runs in one piece; a test that cares about a single run notes the size
    // before it starts that run.
    QByteArray m_clientLog;
    bool m_failed = false;
    AutomationClient m_automation;
    const QString m_email = QStringLiteral("desktop@example.test");

    static QString shotFolder() { return desktopShotFolder(); }
    QString autostartFile() const { return m_home.filePath(QStringLiteral("config/autostart/korvessa-vpn.desktop")); }

    // Whether the menu entry is enabled / checked; none when the menu has no such entry.
    std::optional<bool> enabled(const QString &label) const
    {
        // No entry and a disabled entry stay apart. While the menu reads "Disconnect",
        // enabled("Connect") is nullopt, so comparing it with true or false fails, and a wait for
        // true also waits for the entry to come back.
        const auto entry = item().entry(label);
        return entry ? std::optional<bool>(entry->enabled()) : std::nullopt;
    }
    std::optional<bool> checked(const QString &label) const
    {
        const auto entry = item().entry(label);
        return entry ? std::optional<bool>(entry->checked()) : std::nullopt;
    }

    PanelItem item() const { return PanelItem(m_bus.connection(), m_panel.items.value(m_panel.items.size() - 1)); }
    QJsonObject ask(const QJsonObject &request) { return m_automation.ask(request); }
    bool visible(const QString &name) { return m_automation.visible(name); }
    QString text(const QString &name) { return m_automation.text(name); }
    bool windowShown() { return ask({{"cmd", "window"}}).value("visible").toBool(); }
    void tap(const QString &name)
    {
        const QString problem = m_automation.tapWhenShown(name);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    QProcessEnvironment clientEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString base = m_backend->baseUrl().toString();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_run.path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("KORVESSA_TUNNEL_SOCKET"), m_tunnelSocket);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("korvessa.*=true"));
        AutomationClient::pointAtBackend(env, base);
        return env;
    }

    void startClient(const QStringList &arguments = {})
    {
        launchClient(arguments);
        QVERIFY2(m_automation.connectTo(m_run.filePath(QStringLiteral("automation.sock")), 15000), m_clientLog.constData());
    }

    // Starts the client without waiting for its window.
    void launchClient(const QStringList &arguments = {})
    {
        QProcessEnvironment env = clientEnvironment();
        const QString socket = m_run.filePath(QStringLiteral("automation.sock"));
        env.insert(QStringLiteral("KORVESSA_AUTOMATION_SOCKET"), socket);
        m_client.setProcessEnvironment(env);
        // Qt logs to standard error by default; merged, it arrives through the same readyRead as
        // standard output and in one order.
        m_client.setProcessChannelMode(QProcess::MergedChannels);
        // m_client is the same object for each start. Without this, every restart would add one
        // more handler to the ones already connected.
        disconnect(&m_client, &QProcess::readyRead, this, nullptr);
        connect(&m_client, &QProcess::readyRead, this, [this] { m_clientLog += m_client.readAll(); });
        // A QProcess runs one program at a time, so the client before must have ended; the tests
        // call quitFromThePanel() first.
        m_client.start(QStringLiteral(KORVESSA_BIN_DIR "/korvessa_vpn"), arguments);
        QVERIFY(m_client.waitForStarted());
    }

    void quitFromThePanel()
    {
        QVERIFY(item().click(QStringLiteral("Quit")));
        QVERIFY(m_client.waitForFinished(10000));
        // Checked before the exit code, which has a meaning only after a normal exit.
        QCOMPARE(m_client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_client.exitCode(), 0);
    }

    // A start at login: the client signs in from its stored session, its icon comes to
    // the panel, and its window stays hidden.
    void startHiddenInThePanel()
    {
        // Taken before the start, as icons of earlier clients stay in the list: with 2 there
        // already, the wait below is for 3.
        const qsizetype icons = m_panel.items.size();
        startClient({QStringLiteral("--hidden")});
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.items.size(), icons + 1, 15000);
        // This is about the screen inside the client, not its window: the home screen can be up
        // while windowShown() is false. Reaching it without typing shows that the stored session
        // was used.
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("homeScreen")), 15000);
        // Gives a window that should stay hidden time to appear; checked at once, a late one would
        // be missed.
        QTest::qWait(1000);
        QVERIFY(!windowShown());
    }

    qsizetype sessionRenewals() const
    {
        return std::count_if(m_backend->requests().cbegin(), m_backend->requests().cend(), [](const devbackend::RecordedRequest &request) {
            return request.path == QLatin1String("/api/v1/user/session/renew");
        });
    }

    // Another start while the client runs: it hands over to the running client and ends,
    // having begun nothing of its own: no renewal at the services of the stored session
    // that the running client holds, no icon in the panel.
    void startAgainHandingOver(const QStringList &arguments = {})
    {
        const qsizetype icons = m_panel.items.size();
        const qsizetype renewals = sessionRenewals();
        QProcess second;
        second.setProcessEnvironment(clientEnvironment());
        second.start(QStringLiteral(KORVESSA_BIN_DIR "/korvessa_vpn"), arguments);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QTest::qWait(500); // whatever it sent on its way out has come
        QCOMPARE(m_panel.items.size(), icons);
        QCOMPARE(sessionRenewals(), renewals);
    }

    void startTunnelService() { QVERIFY(startSimulatedTunnelService(m_tunneld, m_tunnelSocket)); }

    QString preferencesFile() const { return m_home.filePath(QStringLiteral("data/Korvessa/Korvessa VPN/preferences.json")); }
    QJsonValue preference(const QString &key) const
    {
        // An unreadable file gives a null value and a missing key an undefined one. Neither equals
        // true or false, so a comparison with either fails instead of passing for "off".
        QFile file(preferencesFile());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("korvessa.") + key);
    }
    // Changes the preferences file while no client runs.
    void setPreference(const QString &key, const QJsonValue &value)
    {
        // Reads the whole object, replaces one key and writes it all back, so the other
        // preferences survive. A running client could overwrite the change with its own copy.
        QFile file(preferencesFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QJsonObject all = QJsonDocument::fromJson(file.readAll()).object();
        // The same QFile is opened again for writing below, and open() fails on a file that is
        // still open.
        file.close();
        all.insert(QStringLiteral("korvessa.") + key, value);
        // Truncating keeps the tail of a longer old text from staying behind the new JSON. The
        // data is flushed when the file object goes at the end of the function.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(all).toJson());
    }

    void saveIcon(const QString &name)
    {
        QDir().mkpath(shotFolder());
        const QImage icon = item().icon();
        QVERIFY(!icon.isNull());
        QVERIFY(icon.save(shotFolder() + QLatin1Char('/') + name + QStringLiteral(".png")));
    }

    // Waits a moment for anything late, then compares the notifications seen so far.
    void noFurtherNotices(int count)
    {
        // The count is the total expected since the run began: with 3 before and one due, callers
        // pass 4, and a fifth fails the comparison. Too few would pass, as mid() past the end is
        // empty, so callers check the expected notice first.
        QTest::qWait(1500);
        QCOMPARE(m_notifications.summaries().mid(count), QStringList());
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (tests/CMakeLists.txt runs this under xvfb-run)");
        // The order matters: both services need the bus connection, and the client needs the bus
        // address, the backend's address and the tunnel socket path in its environment. The panel
        // must also be there before the client looks for one.
        QVERIFY(m_bus.start());
        QVERIFY(m_notifications.serve(m_bus.connection()));
        QVERIFY(m_panel.serve(m_bus.connection()));
        m_backend = std::make_unique<devbackend::DevBackend>();
        QVERIFY(m_backend->listen());
        m_tunnelSocket = m_run.filePath(QStringLiteral("tunneld.sock"));
        startTunnelService();
        startClient();
    }

    // QtTest runs this after each test function, and currentTestFailed() speaks for that function
    // alone, so the flag gathers the failures for cleanupTestCase().
    void cleanup() { m_failed = m_failed || QTest::currentTestFailed(); }

    void cleanupTestCase()
    {
        // In a full run the last test has already closed the client; this ends one left by a test
        // that stopped early, without relying on it to answer.
        if (m_client.state() != QProcess::NotRunning) {
            m_client.kill();
            m_client.waitForFinished();
        }
        if (m_tunneld.state() != QProcess::NotRunning) {
            m_tunneld.terminate();
            m_tunneld.waitForFinished();
        }
        if (m_failed)
            qWarning().noquote() << m_clientLog;
    }

    void theIconShowsInThePanel()
    {
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.items.size(), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("Not Connected")), 10000);
        QStringList labels;
        // Separators carry no label and are left out, as are hidden entries. The comparison below
        // is about the order as well as the names.
        for (const PanelItem::MenuEntry &entry : item().menu())
            if (!entry.label().isEmpty() && entry.visible())
                labels << entry.label();
        QCOMPARE(
            labels,
            (QStringList{QStringLiteral("Connect"), QStringLiteral("Show window"), QStringLiteral("Block connections without VPN"),
                         QStringLiteral("Start at login"), QStringLiteral("Connect when Korvessa VPN starts"), QStringLiteral("Quit")}));
        QCOMPARE(checked(QStringLiteral("Connect when Korvessa VPN starts")), std::optional<bool>(false)); // off until turned on
        // Nobody signed in: nothing to connect yet.
        QCOMPARE(enabled(QStringLiteral("Connect")), std::optional<bool>(false));
        saveIcon(QStringLiteral("tray-not-connected"));
    }

    void signIn()
    {
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("entranceScreen")), 10000);
        tap(QStringLiteral("emailField"));
        // The request names no field: the text goes where the focus is, which is why emailField is
        // tapped first.
        QVERIFY(ask({{"cmd", "type"}, {"text", m_email}}).value("ok").toBool());
        tap(QStringLiteral("signInButton"));
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("verifyEmailScreen")), 10000);
        QTest::qWait(400);
        // The code comes straight from the backend in this process, so no mail is read. Nothing is
        // tapped before or after it: the screen must take the typing as it opens and go on by
        // itself once the code is in.
        QVERIFY(ask({{"cmd", "type"}, {"text", m_backend->lastCodeFor(m_email).value_or(QString())}}).value("ok").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("homeScreen")) && !visible(QStringLiteral("verifyEmailScreen")), 10000);
        // The country the client picks by itself with this backend; the notices and tooltips
        // checked later name it.
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("locationName")), QStringLiteral("Germany"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(enabled(QStringLiteral("Connect")), std::optional<bool>(true), 10000);
        QVERIFY(item().toolTip().contains(QStringLiteral("Germany")));
    }

    void connectFromThePanel()
    {
        const int before = m_notifications.shown.size();
        QVERIFY(item().click(QStringLiteral("Connect")));
        // The window's own button path: it turns with the tunnel.
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Disconnect"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.summaries().mid(before), QStringList{QStringLiteral("Connected to Germany")}, 10000);
        const NotificationServer::Notice notice = m_notifications.shown.last();
        QCOMPARE(notice.application, QStringLiteral("Korvessa VPN"));
        QCOMPARE(notice.hints.value(QStringLiteral("desktop-entry")).toString(), QStringLiteral("korvessa-vpn"));

        const QString server = text(QStringLiteral("ipAddressRow/value"));
        // The stage and the country in the title, which every panel shows; the figures below.
        QTRY_COMPARE_WITH_TIMEOUT(item().toolTipTitle(), QStringLiteral("Korvessa VPN: Connected · Germany"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("\nServer ") + server), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("Time 00:00:")), 10000);
        QVERIFY(item().entry(QStringLiteral("Disconnect")));
        qInfo().noquote() << "the panel's tooltip:" << item().toolTip();
        saveIcon(QStringLiteral("tray-connected"));
    }

    void aTunnelLostFromOutsideIsNotified()
    {
        const int before = m_notifications.shown.size();
        ::kill(pid_t(m_tunneld.processId()), SIGKILL);
        // SIGKILL gives the service no chance to report the end, so the client has to notice the
        // lost connection itself. The wait also frees m_tunneld for the start at the end of this
        // test.
        QVERIFY(m_tunneld.waitForFinished());
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.summaries().mid(before), QStringList{QStringLiteral("Disconnected")}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Connect"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("Not Connected")), 10000);
        noFurtherNotices(before + 1);
        startTunnelService();
    }

    // A tunnel service that restarts (an upgrade) keeps the tunnel up: the window and the
    // panel lose it for a moment and find it again, and the user hears nothing. One that
    // comes back without it says "Disconnected".
    void aServiceRestartThatKeepsTheTunnelIsQuiet()
    {
        ::kill(pid_t(m_tunneld.processId()), SIGKILL);
        QVERIFY(m_tunneld.waitForFinished());
        // Takes over the killed service's socket path and reports a tunnel that is up, so the
        // client has to show a connection it did not ask for in this test.
        auto service = std::make_unique<StandInTunnelService>(m_tunnelSocket, QStringLiteral("connected"));
        QVERIFY(service->listening());
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("Connected · Germany")), 15000);
        const int before = m_notifications.shown.size();

        service.reset();
        service = std::make_unique<StandInTunnelService>(m_tunnelSocket, QStringLiteral("connected"));
        QVERIFY(service->listening());
        QTRY_VERIFY_WITH_TIMEOUT(service->connections() > 0, 15000); // the client found the service back
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("Connected · Germany")), 15000);
        QTest::qWait(2 * 6000); // beyond the client's wait for a service to come back
        QCOMPARE(m_notifications.summaries().mid(before), QStringList());
        QCOMPARE(text(QStringLiteral("actionTitle")), QStringLiteral("Disconnect"));

        service.reset();
        service = std::make_unique<StandInTunnelService>(m_tunnelSocket, QStringLiteral("disconnected"));
        QVERIFY(service->listening());
        // Still counted from before the first restart, so a "Disconnected" from that one would
        // make two here and fail.
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.summaries().mid(before), QStringList{QStringLiteral("Disconnected")}, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("Not Connected")), 10000);
        noFurtherNotices(before + 1);
        service.reset();
        startTunnelService();
    }

    // The client started again while the tunnel is up: the service says the server's
    // address and when the tunnel came up, and the window and the panel show them; an
    // older service that says neither leaves the address unknown and the clock at its start.
    void aRestartShowsTheTunnelsAddressAndClock()
    {
        quitFromThePanel();
        ::kill(pid_t(m_tunneld.processId()), SIGKILL);
        QVERIFY(m_tunneld.waitForFinished());
        const qint64 since = QDateTime::currentMSecsSinceEpoch() - (3600 + 2 * 60 + 5) * 1000;
        auto service =
            std::make_unique<StandInTunnelService>(m_tunnelSocket, QStringLiteral("connected"),
                                                   QJsonObject{{QStringLiteral("serverAddress"), QStringLiteral("198.51.100.20:51820")},
                                                               {QStringLiteral("connectedSince"), since}});
        QVERIFY(service->listening());
        startClient();
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("homeScreen")), 15000);
        // The screen looks connected the moment it says so, as after a connect: the arrow
        // is gone, not on its way out.
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Disconnect"), 10000);
        QCOMPARE(ask({{"cmd", "find"}, {"name", "locationArrow"}}).value("opacity").toDouble(), 0.0);
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("ipAddressRow/value")), QStringLiteral("198.51.100.20"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(text(QStringLiteral("timeElapsedRow/value")).startsWith(QStringLiteral("01:02:")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("\nServer 198.51.100.20")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("\nTime 01:02:")), 10000);
        QDir().mkpath(shotFolder());
        QVERIFY(ask({{"cmd", "screenshot"}, {"path", shotFolder() + QStringLiteral("/restart-connected.png")}}).value("ok").toBool());
        quitFromThePanel();

        service.reset();
        service = std::make_unique<StandInTunnelService>(m_tunnelSocket, QStringLiteral("connected"));
        QVERIFY(service->listening());
        startClient();
        QTRY_VERIFY_WITH_TIMEOUT(text(QStringLiteral("timeElapsedRow/value")).startsWith(QStringLiteral("00:00:")), 15000);
        QTest::qWait(1500); // whatever the service would have said has come
        QCOMPARE(text(QStringLiteral("ipAddressRow/value")), QStringLiteral("-/-"));
        QVERIFY(text(QStringLiteral("timeElapsedRow/value")).startsWith(QStringLiteral("00:00:")));
        const int before = m_notifications.shown.size();
        service.reset();
        startTunnelService();
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("Not Connected")), 15000);
        // The stand-in's tunnel is gone with it: said once, before the next test.
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.summaries().mid(before), QStringList{QStringLiteral("Disconnected")}, 15000);
    }

    void ownDisconnectIsQuiet()
    {
        tap(QStringLiteral("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Disconnect"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.summaries().last(), QStringLiteral("Connected to Germany"), 10000);
        // Counted after "Connected to Germany" has arrived; taken earlier, that notice would pass
        // for one caused by the disconnect.
        const int before = m_notifications.shown.size();
        QTRY_VERIFY_WITH_TIMEOUT(item().entry(QStringLiteral("Disconnect")).has_value(), 10000);
        QVERIFY(item().click(QStringLiteral("Disconnect")));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Connect"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("Not Connected")), 10000);
        noFurtherNotices(before);
    }

    void aConnectThatGivesUpIsNotified()
    {
        const int before = m_notifications.shown.size();
        // Makes the backend turn the connect down until it is switched back below, which has to
        // happen before a later test connects.
        m_backend->setServersBusy(true);
        QVERIFY(item().click(QStringLiteral("Connect")));
        const QString busy = QStringLiteral("Servers on this country are busy. Please connect to another country");
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("dialogMessage")).trimmed(), busy, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.summaries().mid(before), QStringList{busy}, 5000);
        m_backend->setServersBusy(false);
        // The dialog would otherwise still be open for the tests that follow.
        tap(QStringLiteral("dialogClose"));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(QStringLiteral("messageDialog")), 5000);
    }

    // The panel's switch is the tunnel service's setting, whoever changes it.
    void blockWithoutVpnFromThePanel()
    {
        const QString block = QStringLiteral("Block connections without VPN");
        QTRY_COMPARE_WITH_TIMEOUT(enabled(block), std::optional<bool>(true), 10000);
        QCOMPARE(checked(block), std::optional<bool>(false));
        // A second client of the same service: it reads the setting to confirm the panel's click,
        // then changes it to see the panel follow. The last change also leaves the block off for
        // later tests.
        ServiceClient service(m_tunnelSocket);
        QVERIFY(item().click(block));
        QTRY_VERIFY_WITH_TIMEOUT(service.request(QStringLiteral("settings"))
                                     .value(QStringLiteral("result"))
                                     .toObject()
                                     .value(QStringLiteral("blockWithoutVpn"))
                                     .toBool(),
                                 5000);
        QTRY_COMPARE_WITH_TIMEOUT(checked(block), std::optional<bool>(true), 5000);
        service.request(QStringLiteral("settings"), {{QStringLiteral("blockWithoutVpn"), false}});
        QTRY_COMPARE_WITH_TIMEOUT(checked(block), std::optional<bool>(false), 5000);
    }

    // An app chosen in the settings screen is in the panel's "Launch outside VPN", greyed
    // where the service cannot take it out; chosen there, it starts through
    // korvessa-vpn-exclude, outside the VPN before its first instruction, and a refusal is
    // told in a notification. The app records its pid and arguments.
    void launchOutsideVpnFromThePanel_data()
    {
        QTest::addColumn<bool>("serviceThere");
        QTest::addColumn<bool>("available");
        QTest::addColumn<QString>("refusal"); // the service's, to "exclude"; empty: taken out
        QTest::newRow("taken out") << true << true << QString();
        QTest::newRow("refused") << true << true << QStringLiteral("processes of root are not taken out of the VPN");
        QTest::newRow("not available here") << true << false << QString();
        QTest::newRow("no service") << false << false << QString();
    }
    void launchOutsideVpnFromThePanel()
    {
        QFETCH(bool, serviceThere);
        QFETCH(bool, available);
        QFETCH(QString, refusal);
        const QString launch = QStringLiteral("Launch outside VPN");
        const QString recorded = m_run.filePath(QStringLiteral("recorded"));
        if (!QFile::exists(m_run.filePath(QStringLiteral("recorder")))) {
            QFile recorder(m_run.filePath(QStringLiteral("recorder")));
            QVERIFY(recorder.open(QIODevice::WriteOnly));
            recorder.write("#!/bin/sh\necho \"$$ $*\" > '" + recorded.toUtf8() + "'\n");
            recorder.close();
            recorder.setPermissions(recorder.permissions() | QFileDevice::ExeOwner);
            QDir().mkpath(m_home.filePath(QStringLiteral("data/applications")));
            QFile entry(m_home.filePath(QStringLiteral("data/applications/org.example.Recorder.desktop")));
            QVERIFY(entry.open(QIODevice::WriteOnly));
            entry.write("[Desktop Entry]\nType=Application\nName=Recorder\nExec=\"" + recorder.fileName().toUtf8()
                        + "\" --from-panel %U\n");
            entry.close();
            // Nothing chosen: no such entry in the menu.
            QVERIFY(item().menu().size() > 1);
            QVERIFY(!item().entry(launch));

            // Chosen in the settings screen. No user manager on this bus: the screen says
            // how a chosen app goes out.
            tap(QStringLiteral("menuButton"));
            tap(QStringLiteral("outsideToggleRow"));
            tap(QStringLiteral("outsideApp_org.example.Recorder"));
            QTRY_VERIFY_WITH_TIMEOUT(ask({{"cmd", "find"}, {"name", "outsideApp_org.example.Recorder"}}).value("checked").toBool(), 5000);
            QVERIFY(text(QStringLiteral("outsideNote"))
                        .contains(QStringLiteral("from \"Launch outside VPN\" in the panel menu, or with korvessa-vpn-exclude")));
            tap(QStringLiteral("backButton"));
            QTRY_VERIFY_WITH_TIMEOUT(!visible(QStringLiteral("settingScreen")), 5000);
            QTRY_VERIFY_WITH_TIMEOUT(item().entry(QStringLiteral("Recorder")).has_value(), 5000);
        }

        ::kill(pid_t(m_tunneld.processId()), SIGKILL);
        QVERIFY(m_tunneld.waitForFinished());
        std::unique_ptr<StandInTunnelService> service;
        const auto restore = qScopeGuard([&] {
            service.reset();
            startTunnelService();
        });
        if (serviceThere) {
            service = std::make_unique<StandInTunnelService>(m_tunnelSocket, QStringLiteral("disconnected"),
                                                             QJsonObject{{QStringLiteral("splitTunnelling"), available}});
            QVERIFY(service->listening());
            if (!refusal.isEmpty())
                service->excludeRefusal = {{QStringLiteral("code"), QStringLiteral("forbidden")}, {QStringLiteral("message"), refusal}};
            QTRY_VERIFY_WITH_TIMEOUT(service->connections() > 0, 15000);
        }
        // The menu opens: the client asks the service again.
        QVERIFY(item().aboutToShow());
        QTRY_COMPARE_WITH_TIMEOUT(enabled(launch), std::optional<bool>(available), 10000);
        if (!available)
            return;

        QFile::remove(recorded);
        const int before = m_notifications.shown.size();
        QVERIFY(item().click(QStringLiteral("Recorder")));
        if (refusal.isEmpty()) {
            const auto record = [&] {
                QFile file(recorded);
                return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
            };
            QTRY_VERIFY_WITH_TIMEOUT(!record().isEmpty(), 10000);
            const QList<QByteArray> words = record().split(' ');
            // Its own process was the one taken out, before it ran; no field code reached it.
            QCOMPARE(words.mid(1), QList<QByteArray>{"--from-panel"});
            QList<qint64> excluded;
            for (const QJsonObject &request : std::as_const(service->requests))
                if (request.value(QStringLiteral("method")) == QLatin1String("exclude"))
                    excluded << request.value(QStringLiteral("args")).toObject().value(QStringLiteral("pid")).toInteger();
            QCOMPARE(excluded, QList<qint64>{words.value(0).toLongLong()});
            noFurtherNotices(before);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_notifications.summaries().mid(before),
                                      QStringList{QStringLiteral("Recorder was not started outside the VPN")}, 10000);
            QCOMPARE(m_notifications.shown.last().body, refusal);
            QVERIFY(!QFile::exists(recorded));
        }
    }

    void startAtLoginWritesTheAutostartEntry()
    {
        QCOMPARE(checked(QStringLiteral("Start at login")), std::optional<bool>(false));
        QVERIFY(item().click(QStringLiteral("Start at login")));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(autostartFile()), 5000);
        QFile entry(autostartFile());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(entry.readAll());
        // The line breaks at both ends pin the whole line: the quoted path, then --hidden as the
        // only argument, which makes a start at login a hidden one.
        QVERIFY2(text.contains(QStringLiteral("\nExec=\"" KORVESSA_BIN_DIR "/korvessa_vpn\" --hidden\n")), qPrintable(text));
        QTRY_COMPARE_WITH_TIMEOUT(checked(QStringLiteral("Start at login")), std::optional<bool>(true), 5000);

        QVERIFY(item().click(QStringLiteral("Start at login")));
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(autostartFile()), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(checked(QStringLiteral("Start at login")), std::optional<bool>(false), 5000);
    }

    // Started at login: the window waits in the panel; a second start or the panel's
    // "Show window" brings it; "Quit" ends the program.
    void startedHiddenUntilAskedFor()
    {
        quitFromThePanel();
        // Quit ends a client whose window was never shown, too.
        startHiddenInThePanel();
        quitFromThePanel();
        startHiddenInThePanel();

        // Another start at login leaves it where it is; a start from the menu shows it.
        startAgainHandingOver({QStringLiteral("--hidden")});
        QVERIFY(!windowShown());
        startAgainHandingOver();
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(), 5000);
        QCOMPARE(m_client.state(), QProcess::Running);
    }

    // Started at login and never shown: the panel alone connects and disconnects, and the
    // window stays where it is.
    void panelConnectsAndDisconnectsWithTheWindowHidden()
    {
        // The test before left the window shown, so a fresh hidden start is needed.
        quitFromThePanel();
        startHiddenInThePanel();
        QTRY_COMPARE_WITH_TIMEOUT(enabled(QStringLiteral("Connect")), std::optional<bool>(true), 10000);
        const int before = m_notifications.shown.size();
        QVERIFY(item().click(QStringLiteral("Connect")));
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("Connected · Germany")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.summaries().mid(before), QStringList{QStringLiteral("Connected to Germany")}, 10000);
        // The menu is waited for on its own, as the tooltip may change before the entry reads
        // "Disconnect".
        QTRY_VERIFY_WITH_TIMEOUT(item().entry(QStringLiteral("Disconnect")).has_value(), 10000);
        QVERIFY(item().click(QStringLiteral("Disconnect")));
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("Not Connected")), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(enabled(QStringLiteral("Connect")), std::optional<bool>(true), 10000);
        noFurtherNotices(before + 1); // nothing for a disconnect asked for
        QVERIFY(!windowShown());
    }

    void showWindowFromThePanel()
    {
        QVERIFY(ask({{"cmd", "hide"}}).value("ok").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(!windowShown(), 5000);
        QVERIFY(item().click(QStringLiteral("Show window")));
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(), 5000);
    }

    // "Connect when Korvessa VPN starts" from the panel: kept in the preferences, and with
    // it a start at login connects to the last country by itself.
    void connectWhenStartingFromThePanel()
    {
        const QString label = QStringLiteral("Connect when Korvessa VPN starts");
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("Not Connected")), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(checked(label), std::optional<bool>(false), 5000);
        QVERIFY(item().click(label));
        QTRY_COMPARE_WITH_TIMEOUT(checked(label), std::optional<bool>(true), 5000);
        quitFromThePanel();
        QCOMPARE(preference(QStringLiteral("keyConnectOnStart")), QJsonValue(true));
        // The country used last, as another run left it.
        setPreference(QStringLiteral("keyLastCountry"), QStringLiteral("JP"));

        const int before = m_notifications.shown.size();
        startHiddenInThePanel();
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTipTitle() == QStringLiteral("Korvessa VPN: Connected · Japan"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(m_notifications.summaries().mid(before), QStringList{QStringLiteral("Connected to Japan")}, 10000);
        QVERIFY(!windowShown());
        QCOMPARE(checked(label), std::optional<bool>(true));

        // Turned off: the next start stays disconnected.
        QVERIFY(item().click(QStringLiteral("Disconnect")));
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTip().contains(QStringLiteral("Not Connected")), 30000);
        QVERIFY(item().click(label));
        QTRY_COMPARE_WITH_TIMEOUT(checked(label), std::optional<bool>(false), 5000);
        quitFromThePanel();
        QCOMPARE(preference(QStringLiteral("keyConnectOnStart")), QJsonValue(false));
        const qsizetype logged = m_clientLog.size();
        startHiddenInThePanel();
        QTRY_COMPARE_WITH_TIMEOUT(enabled(QStringLiteral("Connect")), std::optional<bool>(true), 10000);
        QTest::qWait(2000);
        QVERIFY(item().toolTip().contains(QStringLiteral("Not Connected")));
        QVERIFY(!m_clientLog.mid(logged).contains("connecting at start"));
    }

    // At login the panel's watcher can be there before the panel itself: the hidden start
    // waits for the panel to register, and its icon shows there.
    void aPanelThatRegistersLateGetsTheIcon()
    {
        quitFromThePanel();
        // Set after the old client has quit and before the new one starts, so the new one finds a
        // watcher without a panel.
        m_panel.hostRegistered = false;
        const qsizetype icons = m_panel.items.size();
        // Fires from the event loop while the test is already waiting for the client, about 1.5
        // seconds into its start.
        QTimer::singleShot(1500, this, [this] { m_panel.registerHost(); });
        startClient({QStringLiteral("--hidden")});
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.items.size(), icons + 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("homeScreen")), 15000);
        QTest::qWait(1000);
        QVERIFY(!windowShown());
    }

    // A start from the menu while a start at login still waits for the panel: its window
    // shows as soon as it exists.
    void aShowAskedForDuringTheWaitIsCarriedOut()
    {
        quitFromThePanel();
        m_panel.hostRegistered = false;
        const qsizetype icons = m_panel.items.size();
        launchClient({QStringLiteral("--hidden")});
        // It owns the client's bus name, and waits for the panel.
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.connection().interface()->isServiceRegistered(QStringLiteral("com.korvessa.VPN")), 10000);
        startAgainHandingOver();
        m_panel.registerHost();
        QVERIFY(m_automation.connectTo(m_run.filePath(QStringLiteral("automation.sock")), 15000));
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.items.size(), icons + 1, 15000);
        QCOMPARE(m_client.state(), QProcess::Running);
    }

    void withoutAPanelTheWindowShows()
    {
        quitFromThePanel();
        m_panel.withdraw();
        startClient({QStringLiteral("--hidden")});
        // It waits a while for a panel that may still be coming, then shows the window.
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("homeScreen")), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(), 10000);
        QVERIFY(m_clientLog.contains("no panel shows StatusNotifierItem icons"));
        // A panel that comes after the client (the usual order at login, or after a
        // panel that never came up) gets the icon.
        const qsizetype icons = m_panel.items.size();
        QVERIFY(m_panel.serve(m_bus.connection()));
        QTRY_COMPARE_WITH_TIMEOUT(m_panel.items.size(), icons + 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(item().toolTipTitle().startsWith(QStringLiteral("Korvessa VPN: Not Connected")), 10000);
        QVERIFY(ask({{"cmd", "close"}}).value("ok").toBool());
        QVERIFY(m_client.waitForFinished(10000));
        QCOMPARE(m_client.exitCode(), 0);
    }

    // A watcher that holds its name and never answers (a panel hung at login): the client
    // asks it without waiting, and its event loop never stops for as long as a second.
    void aWatcherThatNeverAnswersHoldsNothingUp()
    {
        m_panel.withdraw();
        SilentWatcher silent;
        QThread hung;
        silent.moveToThread(&hung);
        hung.start();
        QSemaphore release;
        // The watcher's thread waits until the end: whatever the bus brings it stays unanswered.
        QMetaObject::invokeMethod(&silent, [&release] { release.acquire(); });
        QVERIFY(m_bus.connection().registerObject(QStringLiteral("/StatusNotifierWatcher"), &silent,
                                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties));
        QVERIFY(m_bus.connection().registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
        const auto cleanUp = qScopeGuard([&] {
            m_bus.connection().unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
            m_bus.connection().unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
            release.release();
            hung.quit();
            hung.wait();
        });

        const qsizetype logged = m_clientLog.size();
        startClient();
        QElapsedTimer running;
        running.start();
        qint64 longest = 0;
        // Past the client's limit for the watcher's answers.
        while (running.elapsed() < 7000) {
            QElapsedTimer answer;
            answer.start();
            QVERIFY(ask({{"cmd", "window"}}).value("ok").toBool());
            longest = std::max(longest, answer.elapsed());
            QTest::qWait(20);
        }
        QVERIFY2(longest < 1000, qPrintable(QStringLiteral("the client took %1 ms to answer").arg(longest)));
        QVERIFY(m_clientLog.mid(logged).contains("no panel shows StatusNotifierItem icons"));
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(), 5000);
        QVERIFY(ask({{"cmd", "close"}}).value("ok").toBool());
        QVERIFY(m_client.waitForFinished(10000));
        QCOMPARE(m_client.exitCode(), 0);
    }
};

// A core application is enough here: the window belongs to the client's process, and the test only
// talks to it over sockets and the bus.
QTEST_GUILESS_MAIN(TestDesktop)
#include "tst_desktop.moc"
