#include "automation_client.h"
#include "desktop_standins.h"
#include "devbackend/dev_backend.h"
#include "private_session_bus.h"
#include "real_peer.h"
#include "shot_folder.h"

#include <QDBusPendingCall>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/prctl.h>

// The real korvessa_vpn beside real desktop software from Debian's archive, in a real X
// display (Xvfb): Weston with Qt's Wayland plug-in, Xfce's panel and LXQt's panel, each
// on the test's own session bus. The pointer and the keys go through XTEST (xdotool
// without --window), as a person's would. The tunnel service runs simulated.
class TestRealDesktop : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;
    std::unique_ptr<devbackend::DevBackend> m_backend;
    QTemporaryDir m_home;
    QTemporaryDir m_run;
    QString m_tunnelSocket;
    QProcess m_tunneld;
    QProcess m_client;
    QByteArray m_clientLog;
    // The desktop's own programs of the test running now: a compositor or a panel, and
    // what it needs beside it.
    std::vector<std::unique_ptr<QProcess>> m_desktop;
    QByteArray m_desktopLog;
    AutomationClient m_automation;
    const QString m_email = QStringLiteral("real-desktop@example.test");

    static QString shotFolder() { return desktopShotFolder(); }
    QString configHome() const { return m_home.filePath(QStringLiteral("config")); }

    QJsonObject ask(const QJsonObject &request) { return m_automation.ask(request); }
    bool visible(const QString &name) { return m_automation.visible(name); }
    QString text(const QString &name) { return m_automation.text(name); }
    void tap(const QString &name)
    {
        const QString problem = m_automation.tapWhenShown(name);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_run.path());
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus.address());
        return env;
    }

    // A program of the desktop, gone with the test even when the test crashes.
    QProcess *startDesktopProgram(const QString &program, const QStringList &arguments, const QProcessEnvironment &env)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::MergedChannels);
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        QProcess *raw = process.get();
        connect(raw, &QProcess::readyRead, this, [this, raw] { m_desktopLog += raw->readAll(); });
        process->start(program, arguments);
        if (!process->waitForStarted())
            return nullptr;
        m_desktop.push_back(std::move(process));
        return raw;
    }

    void stopDesktop()
    {
        // The last started first: a panel before the settings daemon it reads.
        for (auto it = m_desktop.rbegin(); it != m_desktop.rend(); ++it) {
            (*it)->terminate();
            if (!(*it)->waitForFinished(5000)) {
                (*it)->kill();
                (*it)->waitForFinished();
            }
        }
        m_desktop.clear();
    }

    void startClient(const QProcessEnvironment &base)
    {
        QProcessEnvironment env = base;
        const QString socket = m_run.filePath(QStringLiteral("automation.sock"));
        env.insert(QStringLiteral("KORVESSA_AUTOMATION_SOCKET"), socket);
        env.insert(QStringLiteral("KORVESSA_TUNNEL_SOCKET"), m_tunnelSocket);
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("korvessa.*=true"));
        const QString address = m_backend->baseUrl().toString();
        AutomationClient::pointAtBackend(env, address);
        m_client.setProcessEnvironment(env);
        m_client.setProcessChannelMode(QProcess::MergedChannels);
        disconnect(&m_client, &QProcess::readyRead, this, nullptr);
        connect(&m_client, &QProcess::readyRead, this, [this] { m_clientLog += m_client.readAll(); });
        m_client.start(QStringLiteral(KORVESSA_BIN_DIR "/korvessa_vpn"));
        QVERIFY(m_client.waitForStarted());
        QVERIFY2(m_automation.connectTo(socket, 15000), m_clientLog.constData());
    }

    void startClientOnX11()
    {
        QProcessEnvironment env = environment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        startClient(env);
    }

    void endClient()
    {
        if (m_client.state() == QProcess::NotRunning)
            return;
        ask({{"cmd", "close"}});
        if (!m_client.waitForFinished(10000)) {
            m_client.kill();
            m_client.waitForFinished();
        }
    }

    // The items the panel's watcher holds, as the panel itself sees them.
    QStringList registeredItems()
    {
        QDBusMessage get =
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
        QDBusPendingCall pending = m_bus.connection().asyncCall(get, 2000);
        QTest::qWaitFor([&] { return pending.isFinished(); }, 3000);
        const QDBusMessage answer = pending.reply();
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
            return {};
        return answer.arguments().first().value<QDBusVariant>().variant().toStringList();
    }

    // The client's item, read over the bus as the panel reads it ("name/path" or "name").
    PanelItem clientItem()
    {
        const QString entry = registeredItems().value(0);
        return PanelItem(m_bus.connection(), entry.section(QLatin1Char('/'), 0, 0));
    }

    static bool xdotool(const QStringList &arguments) { return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0; }

    // What the X display shows, cut to rect, saved as name in the screenshot folder.
    static QImage screenshot(const QString &name, const QRect &rect)
    {
        QDir().mkpath(shotFolder());
        const QString whole = shotFolder() + QStringLiteral("/screen.png");
        if (QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), whole}) != 0)
            return {};
        const QImage shot = QImage(whole).copy(rect);
        QFile::remove(whole);
        shot.save(shotFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
        return shot;
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (tests/CMakeLists.txt runs this under xvfb-run)");
        for (const char *program : {"weston", "xfce4-panel", "lxqt-panel", "xdotool", "import"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/install-deps installs it)").arg(QLatin1String(program))));
        QVERIFY(m_bus.start());
        m_backend = std::make_unique<devbackend::DevBackend>();
        QVERIFY(m_backend->listen());
        m_tunnelSocket = m_run.filePath(QStringLiteral("tunneld.sock"));
        QVERIFY(startSimulatedTunnelService(m_tunneld, m_tunnelSocket));
    }

    void cleanup()
    {
        if (QTest::currentTestFailed()) {
            qWarning().noquote() << "the client's log:\n" << m_clientLog;
            qWarning().noquote() << "the desktop's log:\n" << m_desktopLog;
        }
        endClient();
        stopDesktop();
        m_clientLog.clear();
        m_desktopLog.clear();
    }

    void cleanupTestCase()
    {
        if (m_tunneld.state() != QProcess::NotRunning) {
            m_tunneld.terminate();
            m_tunneld.waitForFinished();
        }
    }

    // Natively on Wayland (Weston, Qt's Wayland plug-in): sign in, connect, and the
    // maximise button of Qt's own frame asks the compositor for a maximised window,
    // twice. The fixed-size window stays as it is, and the client lives on.
    void waylandSurvivesAMaximise()
    {
        QProcessEnvironment env = environment();
        const QString display = QStringLiteral("korvessa-test-wayland");
        QVERIFY(startDesktopProgram(QStringLiteral("weston"),
                                    {QStringLiteral("--backend=x11-backend.so"), QStringLiteral("--socket=") + display,
                                     QStringLiteral("--width=1024"), QStringLiteral("--height=768"), QStringLiteral("--no-config")},
                                    env));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_run.filePath(display)), 10000);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), display);
        startClient(env);
        QCOMPARE(ask({{"cmd", "window"}}).value("platform").toString(), QStringLiteral("wayland"));

        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("entranceScreen")), 10000);
        tap(QStringLiteral("emailField"));
        QVERIFY(ask({{"cmd", "type"}, {"text", m_email}}).value("ok").toBool());
        tap(QStringLiteral("signInButton"));
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("verifyEmailScreen")), 10000);
        QTest::qWait(400);
        QVERIFY(ask({{"cmd", "type"}, {"text", m_backend->lastCodeFor(m_email).value_or(QString())}}).value("ok").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("homeScreen")) && !visible(QStringLiteral("verifyEmailScreen")), 10000);
        tap(QStringLiteral("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Disconnect"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(text(QStringLiteral("timeElapsedRow/value")).startsWith(QStringLiteral("00:")), 30000);

        for (int press = 0; press < 2; ++press) {
            QVERIFY(ask({{"cmd", "maximise"}}).value("ok").toBool());
            QTRY_VERIFY_WITH_TIMEOUT(m_clientLog.contains("the window is back at its fixed size"), 5000);
            m_clientLog.replace("the window is back at its fixed size", "");
        }
        QTest::qWait(500); // a protocol error would end the client by now
        QCOMPARE(m_client.state(), QProcess::Running);
        const QJsonObject window = ask({{"cmd", "window"}});
        QCOMPARE(window.value("width").toInt(), 368);
        QCOMPARE(window.value("height").toInt(), 680);
        QCOMPARE(window.value("maximized").toBool(), false);
        QCOMPARE(text(QStringLiteral("actionTitle")), QStringLiteral("Disconnect"));
        QVERIFY(!m_clientLog.contains("Protocol error"));
        // Centring is the compositor's on Wayland: not tried, and nothing said about it.
        QVERIFY(!m_clientLog.contains("setPosition"));
        screenshot(QStringLiteral("weston"), QRect(0, 0, 1024, 768));

        tap(QStringLiteral("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Connect"), 30000);
    }

    // Xfce's panel comes up after the client, as at login: the icon comes to it, and its
    // menu (opened with the pointer, walked with the keys) connects and quits.
    void xfcePanelThatComesLater()
    {
        // An app chosen to be outside the VPN, for the menu's submenu.
        QVERIFY(QDir().mkpath(m_home.filePath(QStringLiteral("data/applications"))));
        QFile entry(m_home.filePath(QStringLiteral("data/applications/org.example.Racer.desktop")));
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Racer Game\nExec=true\n");
        entry.close();
        QFile prefs(m_home.filePath(QStringLiteral("data/Korvessa/Korvessa VPN/preferences.json")));
        QVERIFY(prefs.open(QIODevice::ReadOnly));
        QJsonObject stored = QJsonDocument::fromJson(prefs.readAll()).object();
        prefs.close();
        stored.insert(QStringLiteral("korvessa.keyOutsideVpnApps"), QJsonArray{QStringLiteral("org.example.Racer")});
        QVERIFY(prefs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        prefs.write(QJsonDocument(stored).toJson());
        prefs.close();

        startClientOnX11();
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("homeScreen")), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(m_clientLog.contains("no panel shows StatusNotifierItem icons"), 10000);

        // One panel along the top, with the notification area (which hosts
        // StatusNotifierItems) as its one plug-in.
        const QString channel = configHome() + QStringLiteral("/xfce4/xfconf/xfce-perchannel-xml");
        QVERIFY(QDir().mkpath(channel));
        QFile panelConfig(channel + QStringLiteral("/xfce4-panel.xml"));
        QVERIFY(panelConfig.open(QIODevice::WriteOnly));
        panelConfig.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)");
        panelConfig.close();
        const QProcessEnvironment env = environment();
        const QString xfconfd =
            QStandardPaths::findExecutable(QStringLiteral("xfconfd"), {QStringLiteral("/usr/lib/x86_64-linux-gnu/xfce4/xfconf")});
        QVERIFY(startDesktopProgram(xfconfd, {}, env));
        // Xvfb has no window manager, which the panel would wait five seconds for.
        QVERIFY(startDesktopProgram(QStringLiteral("xfce4-panel"), {QStringLiteral("--disable-wm-check")}, env));
        QTRY_COMPARE_WITH_TIMEOUT(registeredItems().size(), 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(m_clientLog.contains("the panel shows the icon"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(clientItem().toolTipTitle(), QStringLiteral("Korvessa VPN: Not Connected · Germany"), 5000);

        // The menu, from the icon at the panel's left end.
        QTest::qWait(500); // the panel has drawn the icon
        QVERIFY(xdotool(
            {QStringLiteral("mousemove"), QStringLiteral("12"), QStringLiteral("16"), QStringLiteral("click"), QStringLiteral("3")}));
        QTest::qWait(800);
        screenshot(QStringLiteral("xfce-panel-menu"), QRect(0, 0, 400, 200));
        // The third entry, "Launch outside VPN", opens its submenu of the chosen apps, and
        // its app chosen there reaches the client.
        QVERIFY(xdotool(
            {QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Right")}));
        QTest::qWait(800);
        screenshot(QStringLiteral("xfce-panel-launch-outside"), QRect(0, 0, 500, 200));
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
        QTRY_VERIFY_WITH_TIMEOUT(m_clientLog.contains("starting \"org.example.Racer\" outside the VPN"), 5000);
        QTest::qWait(500);
        QVERIFY(xdotool(
            {QStringLiteral("mousemove"), QStringLiteral("12"), QStringLiteral("16"), QStringLiteral("click"), QStringLiteral("3")}));
        QTest::qWait(800);
        // The first entry: Connect.
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")}));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Disconnect"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(clientItem().toolTipTitle(), QStringLiteral("Korvessa VPN: Connected · Germany"), 10000);

        // The last entry: Quit ends the client; the tunnel stays for the next start.
        QVERIFY(xdotool(
            {QStringLiteral("mousemove"), QStringLiteral("12"), QStringLiteral("16"), QStringLiteral("click"), QStringLiteral("3")}));
        QTest::qWait(800);
        QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Up"), QStringLiteral("Return")}));
        QVERIFY(m_client.waitForFinished(10000));
        QCOMPARE(m_client.exitCode(), 0);
    }

    // LXQt's panel shows a tooltip's title alone: the stage and the country are there,
    // and the panel finds every property it reads.
    void lxqtPanelTooltipTitle()
    {
        QVERIFY(QDir().mkpath(configHome() + QStringLiteral("/lxqt")));
        QFile panelConfig(configHome() + QStringLiteral("/lxqt/panel.conf"));
        QVERIFY(panelConfig.open(QIODevice::WriteOnly));
        panelConfig.write("panels=panel1\n\n[panel1]\nplugins=statusnotifier\nposition=Top\ndesktop=0\n\n"
                          "[statusnotifier]\nalignment=Left\ntype=statusnotifier\n");
        panelConfig.close();
        QVERIFY(startDesktopProgram(QStringLiteral("lxqt-panel"), {}, environment()));
        // The tunnel the last test left up: the client starts to find it.
        startClientOnX11();
        QTRY_COMPARE_WITH_TIMEOUT(registeredItems().size(), 1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(clientItem().toolTipTitle(), QStringLiteral("Korvessa VPN: Connected · Germany"), 15000);
        // The pointer rests on the icon: the panel shows the tooltip.
        QTest::qWait(500);
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("300"), QStringLiteral("300")}));
        QVERIFY(xdotool({QStringLiteral("mousemove"), QStringLiteral("15"), QStringLiteral("15")}));
        QTest::qWait(1500);
        screenshot(QStringLiteral("lxqt-panel-tooltip"), QRect(0, 0, 400, 80));
        QVERIFY2(!m_desktopLog.contains("was not found"), m_desktopLog.constData());

        tap(QStringLiteral("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Connect"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(clientItem().toolTipTitle(), QStringLiteral("Korvessa VPN: Not Connected · Germany"), 10000);
    }
};

QTEST_GUILESS_MAIN(TestRealDesktop)
#include "tst_real_desktop.moc"
