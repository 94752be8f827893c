/*
 * Starts the built client in a throwaway home folder and judges it from outside, and checks the
 * version strings and the argument conversion by direct calls. The process tests take their
 * settings from clientEnvironment, then use either runClient, which gathers standard error, or an
 * AutomationClient that questions the running program over a local socket. Their verdicts rest on
 * exit codes, log lines and the socket's answers, so rewording a message in the client can break a
 * test here.
 */
#include "automation_client.h"
#include "host/command_line.h"
#include "host/host_metadata.h"

#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// KORVESSA_BIN_DIR has to expand to a string literal, since it is joined to the next one at
// compile time.
const QString kClient = QStringLiteral(KORVESSA_BIN_DIR "/korvessa_vpn");

// Starts the client off screen with its own home; HOME-relative folders live in home.
QProcessEnvironment clientEnvironment(const QString &home)
{
    // Starting from the inherited environment keeps things such as library paths; the inserts
    // below replace inherited values of the same name.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    // Switches on the korvessa log categories, whose lines the tests search for.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("korvessa.*=true"));
    return env;
}

// Runs until the output holds `until` (or the process ends, or timeoutMs passes), then
// stops it. Returns standard error.
QString runClient(QProcess &process, const QString &program, const QString &until, int timeoutMs)
{
    process.setProgram(program);
    process.start();
    QString err;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs && process.state() != QProcess::NotRunning) {
        // The short wait brings the loop back to check the deadline even when the client prints
        // nothing.
        process.waitForReadyRead(100);
        err += QString::fromUtf8(process.readAllStandardError());
        // The search covers all output so far, so a text that arrives split over two reads is
        // still found. An empty `until` means waiting for the process to end by itself.
        if (!until.isEmpty() && err.contains(until))
            break;
    }
    if (process.state() != QProcess::NotRunning) {
        // After a kill the exit code says nothing about the client, so tests that check it pass an
        // empty `until`.
        process.kill();
        process.waitForFinished();
    }
    // Picks up what was written between the last read in the loop and the end of the process.
    err += QString::fromUtf8(process.readAllStandardError());
    return err;
}
} // namespace

class TestHost : public QObject {
    Q_OBJECT

private slots:
    // Both forms come from the project's one version number, so the tunnel service (built
    // with the file form) never finds the window of the same build to be another release.
    void versionFormsNameOneRelease()
    {
        const QString shown = QString::fromLatin1(host::kVersion);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\+\\d+$")).match(shown).hasMatch(), qPrintable(shown));
        // For example, a shown version of 1.2.3+45 must have the file form 1.2.3.45.
        QCOMPARE(QString(shown).replace(QLatin1Char('+'), QLatin1Char('.')), QString::fromLatin1(host::kFileVersion));
    }

    void argumentsReachTheModuleAsUtf8_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("ascii") << QByteArray("--verbose") << QByteArray("--verbose");
        QTest::newRow("utf-8") << QByteArray("caf\xc3\xa9 \xe2\x82\xac") << QByteArray("caf\xc3\xa9 \xe2\x82\xac");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
        // From here on the bytes aren't valid UTF-8, and the whole argument is expected to become
        // empty, with no part of it kept.
        QTest::newRow("invalid byte") << QByteArray("bad\xff") << QByteArray("");
        QTest::newRow("truncated sequence") << QByteArray("x\xe2\x82") << QByteArray("");
        QTest::newRow("overlong encoding") << QByteArray("\xc0\xaf") << QByteArray("");
    }

    void argumentsReachTheModuleAsUtf8()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QByteArray, expected);
        // Four entries go in and three come out, as the program name is dropped. The neighbours
        // "first" and "last" show that an emptied argument keeps its place and doesn't shift the
        // others.
        const char *argv[] = {"korvessa_vpn", "first", raw.constData(), "last"};
        const QList<QByteArray> args = host::commandLineArgumentsUtf8(4, argv);
        QCOMPARE(args, (QList<QByteArray>{"first", expected, "last"}));
    }

    void missingModuleEndsWithExitCodeOne()
    {
        QTemporaryDir dir;
        const QString copy = dir.filePath(QStringLiteral("korvessa_vpn"));
        // The copy stands alone in an empty folder, away from the files that lie beside the built
        // client.
        QVERIFY(QFile::copy(kClient, copy));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("data")));
        QProcess process;
        QProcessEnvironment env = clientEnvironment(dir.path());
        // Lets the loader still find shared libraries in the build folder, so the copy can get far
        // enough to report the failure itself.
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), QStringLiteral(KORVESSA_BIN_DIR));
        process.setProcessEnvironment(env);
        const QString err = runClient(process, copy, QString(), 15000);
        // Also catches a client that hung, since runClient would have killed it at the timeout.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(err.contains(QStringLiteral("Failed to create view controller.\n")), qPrintable(err));
    }

    void badConfigurationIsNamed()
    {
        QTemporaryDir home;
        QProcess process;
        QProcessEnvironment env = clientEnvironment(home.path());
        env.insert(QStringLiteral("KORVESSA_VPN_BASE_URL"), QStringLiteral("http://vpn.example.com"));
        process.setProcessEnvironment(env);
        const QString err = runClient(process, kClient, QString(), 15000);
        QCOMPARE(process.exitCode(), 1);
        // The message must name both the variable and the broken rule, so that a user knows what
        // to change.
        QVERIFY2(err.contains(QStringLiteral("KORVESSA_VPN_BASE_URL")) && err.contains(QStringLiteral("must use https")), qPrintable(err));
    }

    // A start-up step that fails (here the documents folder, which cannot be made) names
    // the step once, still shows the window, and the process ends when it is closed.
    void failedStartUpShowsTheWindowAndEndsOnClose()
    {
        QTemporaryDir home;
        QFile blocker(home.filePath(QStringLiteral("Documents"))); // a file where the folder goes
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("run")));
        // The XDG rules ask for a runtime folder that only its owner can enter.
        QVERIFY(QFile::setPermissions(home.filePath(QStringLiteral("run")),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const QString socket = home.filePath(QStringLiteral("run/automation"));
        QProcess process;
        QProcessEnvironment env = clientEnvironment(home.path());
        // An inherited config folder could point the documents folder elsewhere, and the blocker
        // would then have no effect.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("KORVESSA_AUTOMATION_SOCKET"), socket);
        process.setProcessEnvironment(env);
        process.setProgram(kClient);
        process.start();
        // A failing QVERIFY returns from the test at once; the guard still ends the client on that
        // path.
        auto stop = qScopeGuard([&] {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished();
            }
        });

        AutomationClient client;
        QVERIFY(client.connectTo(socket));
        QElapsedTimer waited;
        waited.start();
        QJsonObject window;
        // Asks anew every 50 ms for up to 10 seconds, as the window shows some time after the
        // socket answers. The last answer stays in `window` for the checks below.
        while (!(window = client.ask({{"cmd", "window"}})).value("exposed").toBool() && waited.elapsed() < 10000)
            QTest::qWait(50);
        QString err = QString::fromUtf8(process.readAllStandardError());
        QVERIFY2(window.value("visible").toBool() && window.value("exposed").toBool(), qPrintable(err));
        QVERIFY2(client.visible(QStringLiteral("startupFailure")), qPrintable(err));
        QCOMPARE(err.count(QStringLiteral("start-up stopped at step 8 (GraphQL client) - error = cannot create ")), 1);
        // Step 8 is where the start-up stops, so no later step may appear in the log.
        QVERIFY2(!err.contains(QStringLiteral("step 9:")), qPrintable(err));

        client.ask({{"cmd", "close"}});
        QVERIFY2(process.waitForFinished(10000), "the process outlived its window");
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // Closing the window counts as a normal end, even after a failed start-up.
        QCOMPARE(process.exitCode(), 0);
    }

    void storedSessionOpensHome()
    {
        // A record with neither token is still a session.
        QTemporaryDir home;
        // Lies under the XDG_DATA_HOME that clientEnvironment sets; the file must be there before
        // the client starts.
        const QString folder = home.filePath(QStringLiteral("data/Korvessa/Korvessa VPN"));
        QVERIFY(QDir().mkpath(folder));
        QFile prefs(folder + QStringLiteral("/preferences.json"));
        QVERIFY(prefs.open(QIODevice::WriteOnly));
        // The stored value is a string that holds JSON text, here an empty object, and not a
        // nested object.
        prefs.write(R"({"korvessa.keyAuthorizedAccount": "{}"})");
        prefs.close();

        QProcess process;
        process.setProcessEnvironment(clientEnvironment(home.path()));
        // The client would go on running at the home screen, so the run is stopped at this line
        // and the exit code isn't checked.
        const QString err = runClient(process, kClient, QStringLiteral("root route shows HomeScreen"), 15000);
        QVERIFY2(err.contains(QStringLiteral("root route shows SplashScreen")), qPrintable(err));
        QVERIFY2(err.contains(QStringLiteral("root route shows HomeScreen")), qPrintable(err));
        // Reaching the home screen must prepare its controller once, not again for a repeated
        // route change.
        QCOMPARE(err.count(QStringLiteral("HomeController prepare")), 1);
        QVERIFY(!err.contains(QStringLiteral("_getAuthorizedData - error")));
    }
};

// The windows belong to the child process, so the test itself needs no GUI application.
QTEST_GUILESS_MAIN(TestHost)
#include "tst_host.moc"
