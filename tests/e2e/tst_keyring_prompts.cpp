#include "automation_client.h"
#include "devbackend/dev_backend.h"
#include "private_keyring.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

// The desktop keyring's prompts as a user meets them: the real korvessa_vpn in a real
// window (Xvfb) beside gnome-keyring and gcr's own prompter from Debian's archive, on the
// test's own session bus, all as a user made for the run (tests/e2e/as_test_user.sh).
// The prompt is gcr's real window, answered or dismissed with the keys through XTEST
// (xdotool without --window), as a person would.
class TestKeyringPrompts : public QObject {
    Q_OBJECT

    PrivateKeyring m_keyring;
    std::unique_ptr<devbackend::DevBackend> m_backend;
    QProcess m_client;
    QByteArray m_clientLog;
    AutomationClient m_automation;
    const QString m_email = QStringLiteral("keyring-prompts@example.test");
    const QString m_storedToken = QStringLiteral("STORED-ACCESS-TOKEN-7");

    // Where the screenshots go (tests/e2e/as_test_user.sh names it).
    static QString shotFolder()
    {
        const QString named = qEnvironmentVariable("KORVESSA_TEST_SHOTS");
        return named.isEmpty() ? QStringLiteral(KORVESSA_BIN_DIR "/../screenshots/desktop") : named;
    }
    static QString runFolder() { return qEnvironmentVariable("XDG_RUNTIME_DIR"); }

    bool visible(const QString &name) { return m_automation.visible(name); }
    QString text(const QString &name) { return m_automation.text(name); }
    void tap(const QString &name)
    {
        const QString problem = m_automation.tapWhenShown(name);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    void type(const QString &what) { QVERIFY(m_automation.ask({{"cmd", "type"}, {"text", what}}).value("ok").toBool()); }

    static QString xdotool(const QStringList &arguments)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(10000))
            tool.kill();
        return QString::fromLatin1(tool.readAllStandardOutput()).trimmed();
    }
    // The X windows on screen with exactly this title, or this class.
    static QStringList windows(const QString &what, const QString &value)
    {
        return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), what, QLatin1Char('^') + value + QLatin1Char('$')})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // gcr's prompt window (its title is the prompt's: "Unlock Login Keyring", …).
    static QString prompt() { return windows(QStringLiteral("--class"), QStringLiteral("gcr-prompter")).value(0); }

    // The keys a person types into the prompt: its fields in order (Tab between them),
    // then Return; or Escape, which dismisses it.
    static void answerPrompt(const QStringList &fields)
    {
        const QString window = prompt();
        QVERIFY(!window.isEmpty());
        // No window manager on Xvfb: the keyboard goes where it is given.
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        for (int i = 0; i < fields.size(); ++i) {
            if (i > 0)
                xdotool({QStringLiteral("key"), QStringLiteral("Tab")});
            xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), fields.at(i)});
        }
        xdotool({QStringLiteral("key"), fields.isEmpty() ? QStringLiteral("Escape") : QStringLiteral("Return")});
    }

    void startClient()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString socket = runFolder() + QStringLiteral("/automation.sock");
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_keyring.address());
        env.insert(QStringLiteral("KORVESSA_AUTOMATION_SOCKET"), socket);
        env.insert(QStringLiteral("KORVESSA_TUNNEL_SOCKET"), runFolder() + QStringLiteral("/no-tunnel-service.sock"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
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

    void endClient()
    {
        if (m_client.state() == QProcess::NotRunning)
            return;
        m_automation.ask({{"cmd", "close"}});
        if (!m_client.waitForFinished(10000)) {
            m_client.kill();
            m_client.waitForFinished();
        }
    }

    // The client's window as it draws itself, or (screen) the part of the X display that
    // holds the prompt and the window.
    void screenshot(const QString &name, bool screen = false)
    {
        QDir().mkpath(shotFolder());
        const QString path = shotFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
        if (screen)
            QCOMPARE(QProcess::execute(QStringLiteral("import"),
                                       {QStringLiteral("-window"), QStringLiteral("root"), QStringLiteral("-crop"),
                                        QStringLiteral("1000x870+0+0"), path}),
                     0);
        else
            QVERIFY(m_automation.ask({{"cmd", "screenshot"}, {"path", path}}).value("ok").toBool());
    }

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            QSKIP("needs an X display (tests/CMakeLists.txt runs this under xvfb-run)");
        for (const char *program : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool", "xdotool", "/usr/libexec/gcr-prompter"})
            if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty() && !QFile::exists(QLatin1String(program)))
                QFAIL(qPrintable(QStringLiteral("%1 is missing (scripts/install-deps installs it)").arg(QLatin1String(program))));
        useClientIdentity();
        QVERIFY(QDir().mkpath(runFolder()));
        QFile::setPermissions(runFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(m_keyring.startBus(true));
        m_backend = std::make_unique<devbackend::DevBackend>();
        QVERIFY(m_backend->listen());
    }

    void init() { clearAppData(); }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qWarning().noquote() << "the client's log:\n" << m_clientLog;
        endClient();
        // A prompt left up goes with its keyring.
        m_keyring.stopKeyring();
        m_clientLog.clear();
    }

    void cleanupTestCase() { m_keyring.stopBus(); }

    // A start with the session's key in a locked keyring: the window and its first frame
    // come first, and the unlock prompt after them; the splash stays while the prompt is
    // up. Answered, the stored session opens the home screen; dismissed, the run goes on
    // signed out with the stored session and the key left as they were, and no second
    // prompt comes.
    void unlockPromptComesAfterTheWindow_data()
    {
        QTest::addColumn<bool>("answer");
        QTest::newRow("answered") << true;
        QTest::newRow("dismissed") << false;
    }

    void unlockPromptComesAfterTheWindow()
    {
        QFETCH(bool, answer);
        QVERIFY(m_keyring.startKeyring());
        const QByteArray key = key_file::generate();
        QVERIFY(m_keyring.storeKey(key));
        storeSessionUnder(key, m_storedToken);
        const QByteArray stored = contentsOf(preferencesPath());
        QVERIFY(m_keyring.lockLoginCollection());

        startClient();
        QTRY_VERIFY_WITH_TIMEOUT(!prompt().isEmpty(), 20000);
        // The moment the prompt is up, the window is on screen with its first frame.
        m_clientLog += m_client.readAll();
        QVERIFY2(m_clientLog.contains("first frame presented"), m_clientLog.constData());
        QVERIFY(!windows(QStringLiteral("--name"), QStringLiteral("Korvessa VPN")).isEmpty());
        QVERIFY(visible(QStringLiteral("splashScreen")));
        QTRY_VERIFY_WITH_TIMEOUT(m_clientLog.contains("the splash stays until the stored session is read"), 5000);
        QVERIFY(visible(QStringLiteral("splashScreen")));
        if (answer)
            screenshot(QStringLiteral("keyring-unlock-prompt"), true);

        if (answer) {
            answerPrompt({QString::fromLatin1(kPassword)});
            QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("homeScreen")), 20000);
            QCOMPARE(m_clientLog.count("_getAuthorizedData - error"), 0);
        } else {
            answerPrompt({});
            QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("entranceScreen")), 20000);
            QVERIFY(m_clientLog.contains("_getAuthorizedData - error = the keyring is locked"));
            QTest::qWait(500); // a second prompt would be up by now
            QVERIFY(prompt().isEmpty());
            QCOMPARE(contentsOf(preferencesPath()), stored);
            QVERIFY(!QFile::exists(keyFilePath()));
            QVERIFY(m_keyring.unlockLoginCollection());
            QCOMPARE(m_keyring.storedKey(), key);
        }
        QVERIFY(!m_clientLog.contains(m_storedToken.toUtf8()));
    }

    // The first sign-in on a desktop whose keyring has no collection yet: storing the
    // session's key makes gnome-keyring ask for a new keyring's password. While its prompt
    // is up, the code screen's overlay says what it waits for; once it is answered, the
    // sign-in completes with the key in the new keyring.
    void firstSignInSaysItWaitsForTheKeyring()
    {
        m_keyring.removeKeyrings();
        QVERIFY(m_keyring.startKeyring(false));
        startClient();
        tap(QStringLiteral("emailField"));
        type(m_email);
        tap(QStringLiteral("signInButton"));
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("verifyEmailScreen")), 10000);
        QTest::qWait(400);
        type(m_backend->lastCodeFor(m_email).value_or(QString()));

        QTRY_VERIFY_WITH_TIMEOUT(!prompt().isEmpty(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(text(QStringLiteral("loadingTitle")), QStringLiteral("Waiting for the keyring…"), 5000);
        QVERIFY(visible(QStringLiteral("loadingOverlay")));
        QVERIFY(visible(QStringLiteral("verifyEmailScreen")));
        QTest::qWait(400); // the overlay has faded in
        screenshot(QStringLiteral("keyring-waiting"));
        screenshot(QStringLiteral("keyring-new-prompt"), true);

        answerPrompt({QString::fromLatin1(kPassword), QString::fromLatin1(kPassword)});
        QTRY_VERIFY_WITH_TIMEOUT(visible(QStringLiteral("homeScreen")) && !visible(QStringLiteral("loadingOverlay")), 20000);
        QVERIFY(prompt().isEmpty());
        QCOMPARE(m_keyring.storedKey().size(), 32);
        QVERIFY(contentsOf(preferencesPath()).contains("keyAuthorizedAccount"));
        QVERIFY(!QFile::exists(keyFilePath()));
        QVERIFY(!m_clientLog.contains("the session is kept for this run"));
    }
};

QTEST_GUILESS_MAIN(TestKeyringPrompts)
#include "tst_keyring_prompts.moc"
