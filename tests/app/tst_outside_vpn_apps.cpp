#include "app/user_manager_standin.h"
#include "private_session_bus.h"
#include "vpn/outside_vpn_apps.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Makes the missing parent directories, so callers can name a deep path in an empty temporary
// directory. The file is closed as the function returns, so its text is on disk before the tested
// code reads it. QVERIFY leaves only this helper when the open fails, not the test that called it.
void writeFile(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
}
} // namespace

class TestOutsideVpnApps : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { registerUserManagerTypes(); }

    // The list the settings screen offers: applications only, shown ones, the user's own
    // entry in place of the system's, with their icons, by name.
    void installedApps()
    {
        QTemporaryDir home, system;
        // With both variables set, the apps of the machine running the test stay out of the list:
        // home stands for the user's entries, system for the shared ones.
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        qputenv("XDG_DATA_DIRS", system.path().toUtf8());
        const QString apps = system.filePath(QStringLiteral("applications/"));
        // The expected name is Game: neither the German name, which comes first, nor the action's
        // "New game", which comes last, may take its place.
        writeFile(apps + QStringLiteral("org.example.Game.desktop"),
                  "[Desktop Entry]\nType=Application\nName[de]=Spiel\nName=Game\nIcon=org.example.Game\nExec=game\n"
                  "[Desktop Action New]\nName=New game\n");
        writeFile(system.filePath(QStringLiteral("icons/hicolor/48x48/apps/org.example.Game.png")), "png");
        // The icon path is absolute and leads to no file, so the entry stays in the list with an
        // empty icon.
        writeFile(apps + QStringLiteral("bank.desktop"), "[Desktop Entry]\nType=Application\nName=Bank\nIcon=/nowhere/bank.png\n");
        // This entry and the next two are each left out for a different reason: not displayed,
        // hidden, and a link rather than an application.
        writeFile(apps + QStringLiteral("helper.desktop"), "[Desktop Entry]\nType=Application\nName=Helper\nNoDisplay=true\n");
        writeFile(apps + QStringLiteral("gone.desktop"), "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
        writeFile(apps + QStringLiteral("site.desktop"), "[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n");
        // Both files give the id "call", which is the file name without its ending. The list must
        // hold it once, with the name from home.
        writeFile(apps + QStringLiteral("call.desktop"), "[Desktop Entry]\nType=Application\nName=Call\n");
        writeFile(home.filePath(QStringLiteral("applications/call.desktop")), "[Desktop Entry]\nType=Application\nName=Video call\n");
        // The :: is needed: inside the class the bare name means this test function, not the one
        // being tested.
        const QList<InstalledApp> found = ::installedApps();
        // Sorted by name, "Video call" comes last; sorted by id, "call" would come before
        // "org.example.Game".
        const QList<InstalledApp> expected{{QStringLiteral("bank"), QStringLiteral("Bank"), QString()},
                                           {QStringLiteral("org.example.Game"), QStringLiteral("Game"),
                                            system.filePath(QStringLiteral("icons/hicolor/48x48/apps/org.example.Game.png"))},
                                           {QStringLiteral("call"), QStringLiteral("Video call"), QString()}};
        QCOMPARE(found, expected);
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_DATA_DIRS");
    }

    // Exec as a launcher reads it, for an app started from a menu with no files.
    void execArguments_data()
    {
        QTest::addColumn<QString>("exec");
        // An empty list stands for a line that is refused. That works because no row expects a
        // valid command without arguments.
        QTest::addColumn<QStringList>("arguments"); // none expected: empty
        QTest::newRow("plain") << "game --fast" << QStringList{"game", "--fast"};
        // The codes vanish whole and leave no empty arguments behind.
        QTest::newRow("file and address codes go") << "game %U --x %f" << QStringList{"game", "--x"};
        // %i grows into two arguments, while %c is filled in within the argument that holds it.
        QTest::newRow("icon, name and entry") << "game %i --title=%c %k"
                                              << QStringList{"game", "--icon", "org.example.Game", "--title=Game", "/apps/game.desktop"};
        QTest::newRow("a percent sign") << "game --ratio=50%%" << QStringList{"game", "--ratio=50%"};
        // The four backslashes that reach the function shrink twice: string escapes leave two,
        // quoting leaves one. A code inside quotes stays as text, and an empty pair of quotes
        // still counts as an argument.
        QTest::newRow("quoted, with escapes") << "\"/opt/My Game/run\" \"say \\\"hi\\\" \\\\\\\\ \\$HOME\" \"%f\" \"\""
                                              << QStringList{"/opt/My Game/run", "say \"hi\" \\ $HOME", "%f", ""};
        // \s turns into a space before the line is split, so "game" and "one" come apart.
        QTest::newRow("string escapes first") << "game\\sone two\\\\\\\\three" << QStringList{"game", "one", "two\\three"};
        QTest::newRow("no shell: its signs are arguments") << "game ; rm -rf ~ | x" << QStringList{"game", ";", "rm", "-rf", "~", "|", "x"};
        QTest::newRow("an unclosed quote") << "game \"one" << QStringList();
        QTest::newRow("an unknown code") << "game %z" << QStringList();
        // Once the code is gone no program is left, so the result is no command, not an empty one.
        QTest::newRow("nothing to run") << " %U " << QStringList();
    }
    void execArguments()
    {
        QFETCH(QString, exec);
        QFETCH(QStringList, arguments);
        const std::optional<QStringList> read =
            ::execArguments(exec, QStringLiteral("Game"), QStringLiteral("org.example.Game"), QStringLiteral("/apps/game.desktop"));
        QCOMPARE(read.value_or(QStringList()), arguments);
        // The comparison above can't tell a refused line from an empty list; this one can.
        QCOMPARE(read.has_value(), !arguments.isEmpty());
    }

    // The command of an installed app comes from the entry that the list shows for it.
    void commandOfTheListedEntry()
    {
        QTemporaryDir home, system;
        qputenv("XDG_DATA_HOME", home.path().toUtf8());
        qputenv("XDG_DATA_DIRS", system.path().toUtf8());
        writeFile(system.filePath(QStringLiteral("applications/call.desktop")),
                  "[Desktop Entry]\nType=Application\nName=Call\nExec=call\n");
        writeFile(home.filePath(QStringLiteral("applications/call.desktop")),
                  "[Desktop Entry]\nType=Application\nName=Video call\nExec=video-call --new %u\nPath=/srv/calls\n");
        QCOMPARE(commandOfApp(QStringLiteral("call")), std::optional<AppCommand>(AppCommand{{"video-call", "--new"}, "/srv/calls"}));
        QCOMPARE(commandOfApp(QStringLiteral("nothing")), std::nullopt);
        // Joined to the applications directory, this id would lead back to the existing
        // call.desktop, so finding nothing shows that an id isn't followed as a path.
        QCOMPARE(commandOfApp(QStringLiteral("../applications/call")), std::nullopt);
        qunsetenv("XDG_DATA_HOME");
        qunsetenv("XDG_DATA_DIRS");
    }

    void scopes_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("app");
        QTest::addColumn<bool>("belongs");
        QTest::newRow("GNOME") << "app-gnome-org.example.Game-4121.scope"
                               << "org.example.Game" << true;
        // systemd writes a dash within a name as \x2d, so the plain dashes are left to separate
        // launcher, id and number.
        QTest::newRow("an escaped dash") << "app-gnome-firefox\\x2desr-5678.scope"
                                         << "firefox-esr" << true;
        QTest::newRow("part of another id") << "app-gnome-firefox\\x2desr-5678.scope"
                                            << "firefox" << false;
        QTest::newRow("KDE, no launcher") << "app-org.kde.konsole-3a8c1f.scope"
                                          << "org.kde.konsole" << true;
        QTest::newRow("with an instance") << "app-org.kde.konsole@2b1c.scope"
                                          << "org.kde.konsole" << true;
        QTest::newRow("a longer id") << "app-gnome-org.example.GameServer-77.scope"
                                     << "org.example.Game" << false;
        QTest::newRow("a service, not a scope") << "app-org.kde.konsole@2b1c.service"
                                                << "org.kde.konsole" << false;
        QTest::newRow("a session") << "session-2.scope"
                                   << "session" << false;
    }

    void scopes()
    {
        QFETCH(QString, unit);
        QFETCH(QString, app);
        QFETCH(bool, belongs);
        QCOMPARE(scopeBelongsTo(unit, app), belongs);
    }

    // A chosen app started by the desktop in a scope of its own goes out of the VPN, and
    // so do the instances running when its switch turns on; other apps stay.
    void scopeWatch()
    {
        PrivateSessionBus bus;
        QVERIFY(bus.start());
        QDBusConnection managerSide = QDBusConnection::connectToBus(bus.address(), QStringLiteral("manager-stand-in"));
        StandInManager manager;
        QVERIFY(managerSide.registerObject(QStringLiteral("/org/freedesktop/systemd1"), &manager,
                                           QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        // The name is claimed after the object is in place, so whoever finds the service can call
        // it at once.
        QVERIFY(managerSide.registerService(QStringLiteral("org.freedesktop.systemd1")));

        QList<qint64> excluded;
        AppScopeWatch watch(
            bus.connection(), [] { return QSet<QString>{QStringLiteral("org.example.Game")}; }, [&](qint64 pid) { excluded.append(pid); });
        QSignalSpy watching(&watch, &AppScopeWatch::watchingChanged);
        watch.start();
        // Scopes are announced only once the watch is listening; a signal sent earlier would be
        // lost to it.
        QTRY_VERIFY(watch.watching());
        QCOMPARE(manager.subscribed, 1);

        // The app that wasn't chosen goes first, so its process 700 has had its turn by the time
        // 801 and 802 arrive.
        manager.announce(QStringLiteral("app-gnome-org.example.Other-12.scope"), {700});
        manager.announce(QStringLiteral("app-gnome-org.example.Game-13.scope"), {801, 802});
        QTRY_COMPARE(excluded, (QList<qint64>{801, 802}));
        // The same two processes are reported again, so the list grows from two to four and the
        // last two are the ones found running.
        watch.takeOutRunning(QStringLiteral("org.example.Game"));
        QTRY_COMPARE(excluded.size(), 4);
        QCOMPARE(excluded.mid(2), (QList<qint64>{801, 802}));
        // Leaves time for a late report of 700 before its absence is checked.
        QTest::qWait(100);
        QVERIFY(!excluded.contains(700));

        // Where nobody answers for the user's manager, it watches nothing.
        managerSide.unregisterService(QStringLiteral("org.freedesktop.systemd1"));
        AppScopeWatch without(
            bus.connection(), [] { return QSet<QString>{}; }, [](qint64) {});
        QSignalSpy changed(&without, &AppScopeWatch::watchingChanged);
        without.start();
        // There is no event to wait for when nothing should happen, hence the fixed wait.
        QTest::qWait(300);
        QVERIFY(!without.watching());
        QDBusConnection::disconnectFromBus(QStringLiteral("manager-stand-in"));
    }
};

QTEST_GUILESS_MAIN(TestOutsideVpnApps)
#include "tst_outside_vpn_apps.moc"
