/*
 * Drives the settings section for apps outside the VPN in a real window, with the backend, the
 * user manager and the tunnel daemon all run locally for the test. The slots run in the order they
 * stand in and share one window and one set of choices: the first opens the section, the search
 * leaves its list unfiltered, the next leaves Racer chosen, and the last two read that choice
 * back. The bus, the data folder and the socket reach the client through the environment, so they
 * are set before it starts.
 */
#include "app/backend_config.h"
#include "app/dev_session.h"
#include "app/user_manager_standin.h"
#include "e2e/desktop_standins.h"
#include "private_session_bus.h"
#include "storage/preferences_store.h"
#include "test_support.h"
#include "ui/navigator.h"
#include "ui_harness.h"
#include "vpn/outside_vpn_choice.h"

#include <QDBusMetaType>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/prctl.h>

namespace {

// An application's entry with an icon of one colour in the hicolor theme.
void writeEntry(const QString &data, const QString &id, const QString &name, const char *colour)
{
    // The icon file is named after the id because the entry's Icon= line holds that id, a theme
    // name and not a path. For org.example.Bank the theme lookup leads to
    // icons/hicolor/scalable/apps/org.example.Bank.svg.
    const QString icons = data + QStringLiteral("/icons/hicolor/scalable/apps");
    QDir().mkpath(icons);
    QDir().mkpath(data + QStringLiteral("/applications"));
    QFile icon(icons + QLatin1Char('/') + id + QStringLiteral(".svg"));
    QVERIFY(icon.open(QIODevice::WriteOnly));
    icon.write(
        QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><rect x="2" y="2" width="20" height="20" rx="5" fill=")")
        + colour + "\"/></svg>");
    QFile file(data + QStringLiteral("/applications/") + id + QStringLiteral(".desktop"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nIcon=%2\nExec=/bin/true\n").arg(name, id).toUtf8());
}
} // namespace

// The settings screen's "Apps outside the VPN" in the real window, with a stand-in user
// manager on a bus of the test's own and korvessa-tunneld in its simulated mode.
class TestSettingsOutsideApps : public QObject {
    Q_OBJECT
    std::unique_ptr<devbackend::DevBackend> m_backend;
    // Holds the entries and the daemon's socket. Members are destroyed in reverse order, so the
    // window, the daemon and the bus are gone before this folder is.
    QTemporaryDir m_dir;
    PrivateSessionBus m_bus;
    StandInManager m_manager;
    QProcess m_tunneld;
    // All that has been read from the daemon so far. readAll empties the process's buffer, so a
    // text met during one search would be lost to the next without this copy.
    QByteArray m_tunneldLog;
    std::unique_ptr<host::HostWindow> m_host;

    QQuickWindow *window() const { return m_host->window(); }
    // Looks the item up afresh each time, so a QTRY can wait for it to come or go; null is how the
    // tests see that a screen is closed.
    QQuickItem *item(const QString &name) const { return ui::findItem(window(), name); }
    // Expects the section folded: the row is a toggle, and on an open section this tap would fold
    // it.
    void openSection()
    {
        ui::tap(item(QStringLiteral("menuButton")));
        QTRY_VERIFY(item(QStringLiteral("settingScreen")));
        // The screen has slid in.
        QTRY_COMPARE(item(QStringLiteral("settingScreen"))->mapToScene(QPointF(0, 0)), QPointF(0, 0));
        ui::tap(item(QStringLiteral("outsideToggleRow")));
        QTRY_VERIFY(item(QStringLiteral("outsideSearchField")));
    }
    int shownApps() const { return item(QStringLiteral("outsideApps"))->property("count").toInt(); }
    // Acts on whatever has the keyboard focus, so the search field must be focused first. Ctrl+A
    // selects its text and Backspace deletes the selection.
    void clearField()
    {
        QTest::keyClick(window(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window(), Qt::Key_Backspace);
    }
    // Searches the output since the daemon's start and not just the new part: a text once said
    // stays said, and a negative answer covers the whole run so far.
    bool tunneldSaid(const QByteArray &text)
    {
        m_tunneldLog += m_tunneld.readAll();
        return m_tunneldLog.contains(text);
    }

private slots:
    void initTestCase()
    {
        useClientIdentity();
        // The applications offered are the test's alone.
        const QString data = m_dir.filePath(QStringLiteral("share"));
        writeEntry(data, QStringLiteral("org.example.Racer"), QStringLiteral("Racer Game"), "#3a7bff");
        writeEntry(data, QStringLiteral("org.example.Bank"), QStringLiteral("Bank"), "#2e9e5b");
        qputenv("XDG_DATA_DIRS", data.toUtf8());

        QVERIFY(m_bus.start());
        registerUserManagerTypes();
        QVERIFY(m_bus.connection().registerObject(QStringLiteral("/org/freedesktop/systemd1"), &m_manager,
                                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
        // The name is claimed once the object is in place, so a client that sees the name appear
        // finds the object behind it.
        QVERIFY(m_bus.connection().registerService(QStringLiteral("org.freedesktop.systemd1")));
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());

        m_backend = std::make_unique<devbackend::DevBackend>();
        QVERIFY(m_backend->listen());
        const QString base = m_backend->baseUrl().toString();
        useServicesForClient(base, base, base);
        const QString socket = m_dir.filePath(QStringLiteral("tunneld.sock"));
        qputenv("KORVESSA_TUNNEL_SOCKET", socket.toUtf8());
        m_tunneld.setProcessChannelMode(QProcess::MergedChannels);
        // Runs in the child before the daemon's program is loaded: the kernel sends it SIGTERM
        // when its parent dies, so a crashed test leaves no daemon behind.
        m_tunneld.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_tunneld.start(QStringLiteral(KORVESSA_BIN_DIR "/korvessa-tunneld"),
                        {QStringLiteral("--simulate"), QStringLiteral("--socket"), socket});
        QVERIFY(m_tunneld.waitForStarted());
        // A started process need not be listening yet. The socket's file is the sign that a client
        // can connect.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 5000);

        QVERIFY(storeSignedInSession(*m_backend));
        m_host = ui::startClient();
        QVERIFY(m_host);
        QTRY_COMPARE_WITH_TIMEOUT(ui::rootScreen(window()), QStringLiteral("homeScreen"), 8000);
    }
    // Also runs after a failed initTestCase, and after the last slot has killed the daemon, hence
    // the look at its state. The window goes first, while its service may still be there.
    void cleanupTestCase()
    {
        m_host.reset();
        if (m_tunneld.state() != QProcess::NotRunning) {
            m_tunneld.terminate();
            m_tunneld.waitForFinished();
        }
    }

    // The entries are read when the section opens, not with the window.
    void listedWhenOpened()
    {
        QVERIFY(!OutsideVpnApps::shared().loaded());
        openSection();
        QTRY_COMPARE(shownApps(), 2);
        QQuickItem *racer = item(QStringLiteral("outsideApp_org.example.Racer"));
        QVERIFY(racer);
        QTRY_COMPARE(ui::findItem(racer, QStringLiteral("icon"))->property("status").toInt(), 1 /* Image.Ready */);
        // The watch of the user manager started after the first frame.
        QTRY_VERIFY(OutsideVpnApps::shared().scopesWatched());
        QTRY_VERIFY(!item(QStringLiteral("outsideNote"))->property("text").toString().contains(QStringLiteral("korvessa-vpn-exclude")));
        QVERIFY(item(QStringLiteral("outsideNote"))->property("text").toString().contains(QStringLiteral("Block connections without VPN")));
    }

    void searchFilters_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("shown");
        // Two entries are on offer, "Racer Game" and "Bank". "gAm" is found in "Game" when case is
        // ignored, which gives 1; an empty text keeps both; "zz" is in neither.
        QTest::newRow("part of a name, any case") << QStringLiteral("gAm") << 1;
        QTest::newRow("nothing") << QString() << 2;
        QTest::newRow("no name holds it") << QStringLiteral("zz") << 0;
    }
    void searchFilters()
    {
        QFETCH(QString, typed);
        QFETCH(int, shown);
        QQuickItem *field = item(QStringLiteral("outsideSearchField"));
        field->forceActiveFocus();
        // Keys are sent to the window, which hands them to its focused item; typed any earlier
        // they would miss the field.
        QTRY_VERIFY(field->hasActiveFocus());
        clearField();
        for (const QChar c : typed)
            QTest::keyClick(window(), c.toLatin1());
        QTRY_COMPARE(OutsideVpnApps::shared().filter(), typed);
        QTRY_COMPARE(shownApps(), shown);
        QCOMPARE(item(QStringLiteral("outsideEmpty"))->isVisible(), shown == 0);
        // The next row and the next slot need the full list: with a filter left in place, the rows
        // they count or tap could be absent.
        clearField();
        QTRY_COMPARE(shownApps(), 2);
    }

    // A new scope of a chosen app reaches the service, one of an app not chosen does not;
    // switching an app on takes its running instance out at once.
    void chosenAppsGoOut()
    {
        ui::tap(item(QStringLiteral("outsideApp_org.example.Racer")));
        QTRY_VERIFY(OutsideVpnApps::shared().isChosen(QStringLiteral("org.example.Racer")));
        QProcess bank, racer;
        for (QProcess *p : {&bank, &racer}) {
            p->start(QStringLiteral("sleep"), {QStringLiteral("30")});
            QVERIFY(p->waitForStarted());
        }
        // A failed check returns from the slot at once; the guard stops both processes on that way
        // out too.
        const auto stop = qScopeGuard([&] {
            for (QProcess *p : {&bank, &racer}) {
                p->kill();
                p->waitForFinished();
            }
        });
        // Bank is announced before Racer. Signals arrive in order, so once Racer's pid is in the
        // daemon's output Bank's scope has had its turn, and the absence of its pid tells
        // something.
        m_manager.announce(QStringLiteral("app-gnome-org.example.Bank-41.scope"), {uint(bank.processId())});
        m_manager.announce(QStringLiteral("app-gnome-org.example.Racer-42.scope"), {uint(racer.processId())});
        // The service checks each as its own: taken out, or (for a test run as root)
        // refused as a process of root; either way it names the pid it was asked for.
        const QByteArray racerPid = "process " + QByteArray::number(racer.processId()) + ' ';
        // The space after the number closes it: without it, pid 123 would also be found in a line
        // about process 1234.
        const QByteArray bankPid = "process " + QByteArray::number(bank.processId()) + ' ';
        QTRY_VERIFY_WITH_TIMEOUT(tunneldSaid(racerPid), 5000);
        QVERIFY(!tunneldSaid(bankPid));

        // Bank's scope is not announced again, so its pid can reach the daemon only because
        // switching the app on takes in what is already running.
        ui::tap(item(QStringLiteral("outsideApp_org.example.Bank")));
        QTRY_VERIFY_WITH_TIMEOUT(tunneldSaid(bankPid), 5000);
        QTest::qWait(300);
        ui::saveScreenshot(window(), QStringLiteral("settings-apps-outside"));
        // Switched off again, since the next slot expects Racer alone in the preferences file.
        ui::tap(item(QStringLiteral("outsideApp_org.example.Bank")));
        QTRY_VERIFY(!OutsideVpnApps::shared().isChosen(QStringLiteral("org.example.Bank")));
    }

    // The choice is in the preferences file, and a screen opened again shows it.
    void rememberedAcrossReopening()
    {
        // Reads the file anew on each try of the wait. A file that cannot be opened gives null and
        // one without the key gives undefined; neither equals the expected array, so the wait goes
        // on.
        const auto stored = [] {
            QFile prefs(appDataFolder() + QStringLiteral("/preferences.json"));
            return prefs.open(QIODevice::ReadOnly)
                ? QJsonDocument::fromJson(prefs.readAll()).object().value(QStringLiteral("korvessa.keyOutsideVpnApps"))
                : QJsonValue();
        };
        QTRY_COMPARE(stored(), QJsonValue(QJsonArray{QStringLiteral("org.example.Racer")}));
        Navigator::shared().back();
        // The old screen must be gone first, or openSection would find its items and take them for
        // the new one's.
        QTRY_VERIFY(!item(QStringLiteral("settingScreen")));
        openSection();
        QTRY_VERIFY(item(QStringLiteral("outsideApp_org.example.Racer")));
        QVERIFY(item(QStringLiteral("outsideApp_org.example.Racer"))->property("checked").toBool());
        QVERIFY(!item(QStringLiteral("outsideApp_org.example.Bank"))->property("checked").toBool());
    }

    // Where the service cannot take apps out, the section says why and its switches and
    // search are greyed; asked again each time the section opens.
    void unavailableGreysTheSection_data()
    {
        QTest::addColumn<bool>("serviceThere");
        QTest::addColumn<QString>("reason");
        QTest::newRow("the service says why") << true << QStringLiteral("cgroup v2 is not mounted at /sys/fs/cgroup");
        QTest::newRow("no service") << false << QStringLiteral("The tunnel service is not running");
    }
    void unavailableGreysTheSection()
    {
        QFETCH(bool, serviceThere);
        QFETCH(QString, reason);
        // The first row finds the daemon running; the second finds it stopped, where
        // waitForFinished would return false and fail the check.
        if (m_tunneld.state() != QProcess::NotRunning) {
            m_tunneld.kill();
            QVERIFY(m_tunneld.waitForFinished());
        }
        // Lives for one row. Its end is what leaves the second row without a service.
        std::unique_ptr<StandInTunnelService> service;
        if (serviceThere) {
            service = std::make_unique<StandInTunnelService>(
                QString::fromUtf8(qgetenv("KORVESSA_TUNNEL_SOCKET")), QStringLiteral("disconnected"),
                QJsonObject{{QStringLiteral("splitTunnelling"), false}, {QStringLiteral("splitTunnellingProblem"), reason}});
            QVERIFY(service->listening());
            QTRY_VERIFY_WITH_TIMEOUT(service->connections() > 0, 15000);
        }
        // Closed and opened again.
        const auto shown = [this] { return item(QStringLiteral("outsideSearchField"))->isVisible(); };
        // The section is still open from the slot or row before. Folding hides the field but
        // leaves its item to be found, so the waits look at visibility.
        QTRY_VERIFY(shown());
        ui::tap(item(QStringLiteral("outsideToggleRow")));
        QTRY_VERIFY(!shown());
        ui::tap(item(QStringLiteral("outsideToggleRow")));
        QTRY_VERIFY(shown());
        // The note shows that the answer has arrived, so the checks of the greyed controls come
        // after it.
        QTRY_COMPARE_WITH_TIMEOUT(item(QStringLiteral("outsideNote"))->property("text").toString(),
                                  QStringLiteral("Apps cannot be taken out of the VPN here: ") + reason, 5000);
        QTRY_VERIFY(item(QStringLiteral("outsideApp_org.example.Racer")));
        QVERIFY(!item(QStringLiteral("outsideApp_org.example.Racer"))->isEnabled());
        QVERIFY(!item(QStringLiteral("outsideSearchField"))->isEnabled());
        // The choice made before is still shown.
        QVERIFY(item(QStringLiteral("outsideApp_org.example.Racer"))->property("checked").toBool());
    }
};

QTEST_MAIN(TestSettingsOutsideApps)
#include "tst_settings_outside_apps.moc"
