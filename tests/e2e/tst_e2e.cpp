#include "automation_client.h"
#include "devbackend/dev_backend.h"
#include "real_peer.h"
#include "tunneld/service_client.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <pwd.h>
#include <unistd.h>

// The real korvessa_vpn executable, driven through its test-only automation socket the
// way a person uses it: sign in by e-mail, connect, disconnect, settings, sign-out, and a
// restart that finds the session and the tunnel left up. tests/e2e/e2e.sh runs it, with a
// real WireGuard peer when it can.
class TestEndToEnd : public QObject {
    Q_OBJECT

    // tests/installed/installed_e2e.sh sets these: the installed client, started as an
    // ordinary user, with the installed tunnel service found where its configuration says.
    static QString clientUser() { return qEnvironmentVariable("KORVESSA_E2E_USER"); }
    static QString clientProgram() { return qEnvironmentVariable("KORVESSA_E2E_CLIENT", QStringLiteral(KORVESSA_BIN_DIR "/korvessa_vpn")); }
    // The client's home: under /run for another user, as /tmp may be closed to others.
    static QString homeTemplate()
    {
        return clientUser().isEmpty() ? QDir::tempPath() + QStringLiteral("/tst_e2e-XXXXXX") : QStringLiteral("/run/korvessa-e2e-XXXXXX");
    }

    std::unique_ptr<devbackend::DevBackend> m_backend;
    QTemporaryDir m_home{homeTemplate()};
    QTemporaryDir m_run;
    QProcess m_tunneld;
    QProcess m_client;
    AutomationClient m_automation;
    QString m_realPeerNamespace;
    QByteArray m_clientLog; // everything the client wrote, every run
    QStringList m_tunnelKeys; // the private keys of the tunnels it brought up
    const QString m_email = QStringLiteral("e2e@example.test");

    static QString shotFolder() { return QStringLiteral(KORVESSA_BIN_DIR "/../screenshots/e2e"); }

    QJsonObject ask(const QJsonObject &request) { return m_automation.ask(request); }
    bool visible(const QString &name) { return m_automation.visible(name); }
    QString text(const QString &name) { return m_automation.text(name); }
    void tap(const QString &name)
    {
        const QString problem = m_automation.tapWhenShown(name);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    void type(const QString &textToType) { QVERIFY(ask({{"cmd", "type"}, {"text", textToType}}).value("ok").toBool()); }
    void screenshot(const QString &name)
    {
        QTest::qWait(400);
        QDir().mkpath(shotFolder());
        const QString shot = shotFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
        if (clientUser().isEmpty()) {
            QVERIFY(ask({{"cmd", "screenshot"}, {"path", shot}}).value("ok").toBool());
            return;
        }
        // The user's client saves where it may write; the test keeps a copy.
        const QString own = m_home.filePath(QStringLiteral("screenshot.png"));
        QVERIFY(ask({{"cmd", "screenshot"}, {"path", own}}).value("ok").toBool());
        QFile::remove(shot);
        QVERIFY(QFile::rename(own, shot));
    }

    void startClient()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString base = m_backend->baseUrl().toString();
        env.insert(QStringLiteral("HOME"), m_home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
        AutomationClient::pointAtBackend(env, base);
        const QString socket =
            clientUser().isEmpty() ? m_run.filePath(QStringLiteral("automation.sock")) : m_home.filePath(QStringLiteral("automation.sock"));
        env.insert(QStringLiteral("KORVESSA_AUTOMATION_SOCKET"), socket);
        // The installed client draws in a real window when there is a display.
        if (clientUser().isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY"))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        else
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        QString program = clientProgram();
        QStringList arguments;
        if (!clientUser().isEmpty()) {
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home.filePath(QStringLiteral("run")));
            env.remove(QStringLiteral("XAUTHORITY")); // the display is open to local users
            // runuser gives the user's groups as a login would; -m keeps this environment.
            arguments = {QStringLiteral("-u"), clientUser(), QStringLiteral("-m"), QStringLiteral("--"), program};
            program = QStringLiteral("runuser");
            m_client.setWorkingDirectory(m_home.path()); // the checkout may be closed to the user
        }
        m_client.setProcessEnvironment(env);
        m_client.setProcessChannelMode(QProcess::MergedChannels);
        disconnect(&m_client, &QProcess::readyRead, this, nullptr);
        connect(&m_client, &QProcess::readyRead, this, [this] { m_clientLog += m_client.readAll(); });
        m_client.start(program, arguments);
        QVERIFY(m_client.waitForStarted());
        QVERIFY(m_automation.connectTo(socket, 10000));
    }

    void signInByEmail(bool withScreenshots = false)
    {
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("entranceScreen")), 10000);
        tap(QStringLiteral("emailField"));
        type(m_email);
        tap(QStringLiteral("signInButton"));
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("verifyEmailScreen")), 10000);
        if (withScreenshots)
            screenshot(QStringLiteral("verify-email"));
        QTest::qWait(400);
        type(m_backend->lastCodeFor(m_email).value_or(QString()));
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("homeScreen")) && !visible(QStringLiteral("verifyEmailScreen")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(text(QStringLiteral("locationName")) == QStringLiteral("Germany"), 10000);
    }

    // The private key korvessa-tunneld wrote into the wg-quick file (root only).
    void keepTunnelKey()
    {
        const QString runtime = qEnvironmentVariable("KORVESSA_REAL_TUNNEL_RUNTIME");
        if (runtime.isEmpty())
            return;
        for (const QFileInfo &file : QDir(runtime).entryInfoList({QStringLiteral("*.conf")}, QDir::Files)) {
            QFile conf(file.filePath());
            conf.open(QIODevice::ReadOnly);
            const QRegularExpression key(QStringLiteral("PrivateKey\\s*=\\s*(\\S+)"));
            const auto m = key.match(QString::fromUtf8(conf.readAll()));
            if (m.hasMatch())
                m_tunnelKeys << m.captured(1);
        }
        QVERIFY(!m_tunnelKeys.isEmpty());
    }

    // The tunnel service's socket, as the client finds it.
    static QString tunnelSocket()
    {
        return qEnvironmentVariable("KORVESSA_TUNNEL_SOCKET", QStringLiteral("/run/korvessa-vpn/tunneld.sock"));
    }

    void pingThroughTheTunnel(bool answers)
    {
        if (m_realPeerNamespace.isEmpty())
            return;
        const auto pingAnswers = [] { return pingFromTunnelSide(QStringLiteral("10.66.0.1"), 1, 1) == 0; };
        // "Connect" shows as soon as the tunnel starts going down; wg-quick may take a moment.
        QTRY_COMPARE_WITH_TIMEOUT(pingAnswers(), answers, 10000);
    }

private slots:
    void initTestCase()
    {
        m_realPeerNamespace = realPeerNamespace();
        m_backend = backendForRealPeer();
        QVERIFY(m_backend->listen());
        QVERIFY(m_home.isValid());
        if (!clientUser().isEmpty()) {
            const passwd *user = ::getpwnam(clientUser().toLocal8Bit().constData());
            QVERIFY2(user, "no such user");
            QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("run")));
            for (const QString &folder : {m_home.path(), m_home.filePath(QStringLiteral("run"))})
                QCOMPARE(::chown(QFile::encodeName(folder).constData(), user->pw_uid, user->pw_gid), 0);
            return startClient(); // the installed service, at the socket its configuration names
        }
        if (qEnvironmentVariableIsEmpty("KORVESSA_TUNNEL_SOCKET")) {
            const QString socket = m_run.filePath(QStringLiteral("tunneld.sock"));
            qputenv("KORVESSA_TUNNEL_SOCKET", socket.toUtf8());
            QVERIFY(startSimulatedTunnelService(m_tunneld, socket));
        }
        startClient();
    }

    void cleanupTestCase()
    {
        if (m_client.state() != QProcess::NotRunning) {
            ask({{"cmd", "close"}});
            if (!m_client.waitForFinished(5000))
                m_client.kill();
        }
        if (m_tunneld.state() != QProcess::NotRunning) {
            m_tunneld.terminate();
            m_tunneld.waitForFinished();
        }
    }

    void signsInWithTheEmailedCode()
    {
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("entranceScreen")), 10000);
        screenshot(QStringLiteral("sign-in"));
        signInByEmail(true);
        screenshot(QStringLiteral("home"));
    }

    void connectsAndDisconnects()
    {
        tap(QStringLiteral("actionButton"));
        QTRY_VERIFY_WITH_TIMEOUT(text(QStringLiteral("ipAddressRow/value")) != QStringLiteral("-/-"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Disconnect"), 30000);
        pingThroughTheTunnel(true);
        keepTunnelKey();
        screenshot(QStringLiteral("home-connected"));
        tap(QStringLiteral("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Connect"), 30000);
        pingThroughTheTunnel(false);
    }

    // The tunnel's process dies behind the user's back: the window says its traffic is
    // blocked, and the leak guard holds until Disconnect lifts it (a real tunnel only).
    void lostTunnelStaysBlockedUntilDisconnect()
    {
        const QString clientNs = clientNamespace();
        if (clientNs.isEmpty())
            QSKIP("needs the real tunnel in its client namespace");
        const auto guardInPlace = [&] {
            return QProcess::execute(QStringLiteral("ip"),
                                     {QStringLiteral("netns"), QStringLiteral("exec"), clientNs, QStringLiteral("nft"),
                                      QStringLiteral("list"), QStringLiteral("table"), QStringLiteral("inet"),
                                      QStringLiteral("korvessa-vpn")})
                == 0;
        };
        tap(QStringLiteral("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Disconnect"), 30000);
        QVERIFY(guardInPlace());
        // The service brings the tunnel back a few times a minute, then gives up.
        ServiceClient service(tunnelSocket());
        QTRY_VERIFY(!service.stage().isEmpty());
        QString settled;
        for (int n = 0; n < 6 && settled != QLatin1String("connection_lost"); ++n)
            settled = service.settleAfter([&] { return killTunnelProcessIn(clientNs); });
        QCOMPARE(settled, QStringLiteral("connection_lost"));
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("blockedNotice")), 15000);
        QCOMPARE(text(QStringLiteral("timeElapsedRow/value")), QStringLiteral("Connection lost"));
        QCOMPARE(text(QStringLiteral("actionTitle")), QStringLiteral("Connect"));
        QVERIFY(guardInPlace());
        pingThroughTheTunnel(false);
        screenshot(QStringLiteral("home-connection-lost"));
        tap(QStringLiteral("unblockButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(QStringLiteral("blockedNotice")), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!guardInPlace(), 10000);
        QCOMPARE(text(QStringLiteral("timeElapsedRow/value")), QStringLiteral("Not Connected"));
    }

    // The settings screen's switches change the tunnel service's settings, and show where
    // the service stands.
    void leakGuardSwitches()
    {
        tap(QStringLiteral("menuButton"));
        QTRY_VERIFY_WITH_TIMEOUT(m_automation.enabled(QStringLiteral("blockWithoutVpnSwitch")), 10000);
        QVERIFY(!m_automation.checked(QStringLiteral("blockWithoutVpnSwitch")));
        ServiceClient service(tunnelSocket());
        const auto serviceSays = [&](const char *key) {
            return service.request(QStringLiteral("settings"))
                .value(QStringLiteral("result"))
                .toObject()
                .value(QLatin1String(key))
                .toBool();
        };
        tap(QStringLiteral("blockWithoutVpnSwitch"));
        QTRY_VERIFY_WITH_TIMEOUT(serviceSays("blockWithoutVpn"), 10000);
        QTRY_VERIFY(m_automation.checked(QStringLiteral("blockWithoutVpnSwitch")));
        tap(QStringLiteral("allowLocalNetworkSwitch"));
        QTRY_VERIFY_WITH_TIMEOUT(serviceSays("allowLocalNetwork"), 10000);
        screenshot(QStringLiteral("settings-connection"));
        // Another client turns the block off: the switch follows.
        service.request(QStringLiteral("settings"), {{QStringLiteral("blockWithoutVpn"), false}});
        QTRY_VERIFY_WITH_TIMEOUT(!m_automation.checked(QStringLiteral("blockWithoutVpnSwitch")), 10000);
        tap(QStringLiteral("allowLocalNetworkSwitch"));
        QTRY_VERIFY_WITH_TIMEOUT(!serviceSays("allowLocalNetwork"), 10000);
        tap(QStringLiteral("backButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(QStringLiteral("settingScreen")), 10000);
    }

    // "Connect when Korvessa VPN starts": off until turned on, kept in the preferences.
    void connectOnStartSwitch()
    {
        const auto kept = [this] {
            QFile file(m_home.path() + QStringLiteral("/data/Korvessa/Korvessa VPN/preferences.json"));
            return file.open(QIODevice::ReadOnly)
                ? QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("korvessa.keyConnectOnStart"))
                : QJsonValue();
        };
        tap(QStringLiteral("menuButton"));
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("connectOnStartSwitch")), 10000);
        QVERIFY(!m_automation.checked(QStringLiteral("connectOnStartSwitch")));
        tap(QStringLiteral("connectOnStartSwitch"));
        QTRY_VERIFY(m_automation.checked(QStringLiteral("connectOnStartSwitch")));
        QTRY_COMPARE(kept(), QJsonValue(true));
        tap(QStringLiteral("connectOnStartSwitch"));
        QTRY_VERIFY(!m_automation.checked(QStringLiteral("connectOnStartSwitch")));
        QTRY_COMPARE(kept(), QJsonValue(false));
        tap(QStringLiteral("backButton"));
        QTRY_VERIFY_WITH_TIMEOUT(!visible(QStringLiteral("settingScreen")), 10000);
    }

    void settingsAndSignOut()
    {
        tap(QStringLiteral("menuButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("emailRow/value")), m_email, 10000);
        screenshot(QStringLiteral("settings"));
        tap(QStringLiteral("logoutRow"));
        tap(QStringLiteral("dialogConfirm"));
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("entranceScreen")) && !visible(QStringLiteral("settingScreen")), 10000);
    }

    void restartFindsTheSessionAndTheTunnelLeftUp()
    {
        signInByEmail();
        tap(QStringLiteral("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Disconnect"), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(text(QStringLiteral("timeElapsedRow/value")).startsWith(QStringLiteral("00:")), 30000);
        QElapsedTimer connected;
        connected.start();
        const QString server = text(QStringLiteral("ipAddressRow/value"));
        QVERIFY(server != QLatin1String("-/-"));
        QTest::qWait(3000);
        QVERIFY(ask({{"cmd", "close"}}).value("ok").toBool());
        QVERIFY(m_client.waitForFinished(10000));
        QCOMPARE(m_client.exitCode(), 0);
        pingThroughTheTunnel(true); // the tunnel outlives the window

        startClient();
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("homeScreen")), 15000);
        QVERIFY(!visible(QStringLiteral("entranceScreen")));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Disconnect"), 15000);
        // The service says the server and when the tunnel came up: the address is shown and
        // the clock goes on from the tunnel's own time, not from this start.
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("ipAddressRow/value")), server, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            QTime::fromString(text(QStringLiteral("timeElapsedRow/value")), QStringLiteral("HH:mm:ss")).msecsSinceStartOfDay()
                >= connected.elapsed() - 2000,
            10000);
        tap(QStringLiteral("actionButton"));
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("actionTitle")), QStringLiteral("Connect"), 30000);
    }

    // No token, code, secret or key in what the client wrote, in the files it left (its
    // preferences hold them encrypted) or on any command line.
    void auditFindsNoSecret()
    {
        QStringList secrets = m_backend->secretsIssued() + m_tunnelKeys;
        secrets << QStringLiteral(KORVESSA_DEFAULT_GOOGLE_CLIENT_SECRET);
        QVERIFY(secrets.size() > 8);
        QByteArray tunneldLog;
        if (QFile log(qEnvironmentVariable("KORVESSA_TUNNELD_LOG")); log.open(QIODevice::ReadOnly))
            tunneldLog = log.readAll();
        QList<QPair<QString, QByteArray>> places{{QStringLiteral("the client's output"), m_clientLog},
                                                 {QStringLiteral("korvessa-tunneld's output"), tunneldLog}};
        QDirIterator files(m_home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            file.open(QIODevice::ReadOnly);
            places << qMakePair(file.fileName(), file.readAll());
        }
        for (const QFileInfo &proc : QDir(QStringLiteral("/proc")).entryInfoList(QDir::Dirs)) {
            QFile cmdline(proc.filePath() + QStringLiteral("/cmdline"));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            const QByteArray line = cmdline.readAll();
            // A compiler building this project sees the development backend's stand-in
            // secret among its definitions; that is the build, not the program. The
            // driver gets "-DKORVESSA_…", the compiler proper "-D" and "KORVESSA_…" as
            // two arguments.
            static const QByteArray compilerDefinition("-D\0KORVESSA_", 12);
            if (!line.contains("-DKORVESSA_") && !line.contains(compilerDefinition))
                places << qMakePair(cmdline.fileName(), line);
        }
        QVERIFY(places.size() > 5);
        for (const auto &[where, content] : places)
            for (const QString &secret : secrets) {
                // A six-digit code counts only as a number of its own.
                const QRegularExpression alone(QStringLiteral("(?<![0-9A-Za-z])%1(?![0-9A-Za-z])").arg(QRegularExpression::escape(secret)));
                QVERIFY2(!alone.match(QString::fromUtf8(content)).hasMatch(), qPrintable(where + QStringLiteral(" holds a secret")));
            }
    }
};

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_e2e.moc"
