// korvessa-tunneld's parts on their own: the supervisor's stages against a driver that
// fails on demand, the guard's record, the settings a request changes, and the tickets
// its coroutines read after each wait.
#include "test_support.h"
#include "tunneld/guard.h"
#include "tunneld/service_settings.h"
#include "tunneld/supervisor.h"
#include "tunneld/tunnel_driver.h"
#include "tunneld/waits.h"

#include <QDateTime>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {
const QString kKey = QStringLiteral("YEocP0e2o1WT5GlvBvQzVF7EeR6z9aCk8ANq5ojnO3U=");
const QString kName = QStringLiteral("korvessa_vpn_DE");

QString config(const QString &endpoint = QStringLiteral("203.0.113.7:51820"))
{
    // The two-argument arg() fills both places in one pass, so the one key stands as the private
    // and the public key, and a percent sign in the endpoint would not be taken for a place to
    // fill.
    return QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = 10.66.0.2/32\n[Peer]\nPublicKey = %1\nAllowedIPs = 10.66.0.0/24\n"
                          "Endpoint = %2\n")
        .arg(kKey, endpoint);
}

// The simulated driver, with the failures a step asks for.
class FaultyDriver : public tunneld::SimulatedDriver {
public:
    QCoro::Task<> up(QString name, QString text) override
    {
        // Thrown inside a coroutine, the failure is kept in the returned task and reaches whoever
        // awaits it. No test sets the flag back, so later calls on the same driver fail too.
        if (failUp)
            throw std::runtime_error("wg-quick up failed: simulated");
        QCoro::Task<> bringing = SimulatedDriver::up(name, text);
        co_await bringing;
    }
    QCoro::Task<> down(QString name) override
    {
        // Fails before the simulated down is reached, so the simulated tunnel is still running
        // afterwards. The rows with "fail down" rest on that: they end in "connected".
        if (failDown)
            throw std::runtime_error("wg-quick down failed: simulated");
        QCoro::Task<> taking = SimulatedDriver::down(name);
        co_await taking;
    }
    bool failUp = false;
    bool failDown = false;
};
} // namespace

// QtTest runs the private slots in the order they are declared, and one with a _data partner once
// for each row of it. Each slot builds its own drivers, guards and folders, so no slot depends on
// what an earlier one left.
class TestTunneldParts : public QObject {
    Q_OBJECT

private slots:
    // Each row: steps run in turn against the supervisor, and every stage it announced.
    void supervisorStages_data()
    {
        // The column names and types here must match the QFETCH lines in supervisorStages(), which
        // look them up by text when the test runs.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("stages");
        QTest::newRow("start, then stop") << QStringList{"start", "stop"}
                                          << QStringList{"connecting", "connected", "disconnecting", "disconnected"};
        // "fail up" only sets a flag and announces nothing, so the stages all come from the start
        // that follows it.
        QTest::newRow("wg-quick up fails") << QStringList{"fail up", "start"} << QStringList{"connecting", "no_connection"};
        QTest::newRow("the server's name has no address")
            << QStringList{"start, its name not looked up"} << QStringList{"connecting", "no_connection"};
        // No "disconnecting" or "no_connection" in between: the failure comes before the running
        // tunnel is touched, and the supervisor goes back to the stage it had.
        QTest::newRow("a failed lookup while connected leaves the tunnel as it was")
            << QStringList{"start", "start, its name not looked up"} << QStringList{"connecting", "connected", "connecting", "connected"};
        QTest::newRow("the tunnel to replace does not go down")
            << QStringList{"start", "fail down", "start"} << QStringList{"connecting", "connected", "connecting", "connected"};
        QTest::newRow("a failed down that left the tunnel up")
            << QStringList{"start", "fail down", "stop"} << QStringList{"connecting", "connected", "disconnecting", "connected"};
        // With nothing to take down there is no "disconnecting", but the stage is still announced
        // once, so a client that asked gets an answer.
        QTest::newRow("a stop with nothing up") << QStringList{"stop"} << QStringList{"disconnected"};
        QTest::newRow("a tunnel that goes comes back")
            << QStringList{"start", "vanish"} << QStringList{"connecting", "connected", "reconnect", "connected"};
        // Three losses are each answered with "reconnect" and "connected"; the fourth is not. That
        // makes 2 + 3 * 2 + 2 = 10 stages, the last two saying that there is no connection and
        // that it was lost rather than stopped.
        QTest::newRow("one that keeps going is given up on")
            << QStringList{"start", "vanish", "vanish", "vanish", "vanish"}
            << QStringList{"connecting", "connected", "reconnect", "connected",     "reconnect",
                           "connected",  "reconnect", "connected", "no_connection", "connection_lost"};
    }

    void supervisorStages()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, stages);
        auto driver = std::make_unique<FaultyDriver>();
        // Taken before the move below, because the supervisor owns the driver from then on. The
        // pointer is good for as long as the supervisor lives.
        FaultyDriver *faults = driver.get();
        // Declared before the supervisor that works on it, so that it is destroyed after it.
        tunneld::Guard guard(std::make_unique<tunneld::SimulatedFirewall>(), {}, {});
        tunneld::Supervisor supervisor(std::move(driver), guard, std::chrono::seconds(5));
        QStringList heard;
        connect(&supervisor, &tunneld::Supervisor::stageChanged, this,
                [&](tunneld::Stage stage) { heard.append(tunneld::wireText(stage)); });
        // The service runs what the supervisor asks for in its turn; here, at once.
        connect(&supervisor, &tunneld::Supervisor::needs, this, [&](tunneld::Supervisor::Work work) {
            if (work == tunneld::Supervisor::Work::Reconnect) {
                // The task is not waited for: this runs inside the supervisor's signal, and the
                // QTRY loops below turn the event loop until the stages show how it went.
                auto bringing = supervisor.bringBack();
                Q_UNUSED(bringing);
            }
        });
        // True once the last stage is one the supervisor stays in. "connecting" and
        // "disconnecting" are passing stages, caught by their ending; "reconnect" is one too but
        // lacks that ending, so it is named. The empty check comes first because last() needs an
        // element.
        const auto settled = [&] {
            return !heard.isEmpty() && !heard.last().endsWith(QStringLiteral("ing")) && heard.last() != QLatin1String("reconnect");
        };
        for (const QString &step : std::as_const(steps)) {
            if (step == QLatin1String("fail up"))
                faults->failUp = true;
            else if (step == QLatin1String("fail down"))
                faults->failDown = true;
            else if (step == QLatin1String("vanish")) {
                // Without the count the wait would end at once, since the last stage heard is
                // still the "connected" from before the loss. In "a tunnel that goes comes back"
                // it is 2: the third stage, "reconnect", is not settled, and the fourth ends the
                // wait.
                const qsizetype before = heard.size();
                faults->vanish();
                QTRY_VERIFY_WITH_TIMEOUT(heard.size() > before && settled(), 10000);
            } else {
                const qsizetype before = heard.size();
                // Only std::runtime_error is expected from a step; an exception of another type
                // leaves the slot and fails the test.
                try {
                    if (step == QLatin1String("stop"))
                        awaitTask(supervisor.stop());
                    else if (step == QLatin1String("start"))
                        awaitTask(supervisor.start({kName, config(), 1000}));
                    else
                        awaitTask(supervisor.start(
                            {kName, config(QStringLiteral("vpn.example.org:51820")), 1000, QStringLiteral("vpn.example.org"), true}));
                } catch (const std::runtime_error &) {
                    // The failure the row asked for; the stages say where it left the tunnel.
                }
                // The task's end is not the end of the wait: a final stage may come later, from
                // the event loop.
                QTRY_VERIFY_WITH_TIMEOUT(heard.size() > before && settled(), 10000);
            }
        }
        // Compares the whole list, so a stage that is missing, repeated or out of turn fails the
        // row.
        QCOMPARE(heard, stages);
        QCOMPARE(tunneld::wireText(supervisor.stage()), stages.last());
    }

    // The tunnel the guard is held for outlives the service in its record, with its owner,
    // and only that owner (and root) may control it.
    void guardRecord()
    {
        QTemporaryDir dir;
        // The routes come from the config text, which says nothing of a user, so the owner is set
        // by hand.
        tunneld::TunnelRoutes routes = tunneld::TunnelRoutes::fromConfig(kName, config());
        routes.owner = 1000;
        {
            // The block ends this guard before the next one opens the same folder, as a service
            // that stops would; the record has to survive that.
            tunneld::Guard guard(std::make_unique<tunneld::SimulatedFirewall>(), dir.path(), {});
            QVERIFY(guard.mayControl(1001)); // nobody's tunnel yet
            guard.holdFor(routes);
            awaitTask(guard.apply());
            QVERIFY(guard.inForce());
            QVERIFY(!guard.mayControl(1001));
            QVERIFY(guard.mayControl(1000));
            QVERIFY(guard.mayControl(0));
        }
        tunneld::Guard restarted(std::make_unique<tunneld::SimulatedFirewall>(), dir.path(), {});
        // Making a guard on a folder with a record does not take the record up; holdRecorded()
        // does.
        QVERIFY(!restarted.tunnel());
        restarted.holdRecorded();
        QVERIFY(restarted.tunnel());
        QCOMPARE(restarted.tunnel()->interfaceName, kName);
        QCOMPARE(restarted.tunnel()->owner, 1000);
        // These routes never went through a supervisor's start, so the record has neither fact,
        // and reading it gives an empty address and time 0.
        QCOMPARE(restarted.tunnel()->serverAddress, QString());
        QCOMPARE(restarted.tunnel()->connectedSince, 0);
        QVERIFY(!restarted.mayControl(1001));
        restarted.holdFor(std::nullopt);
        // The record goes as soon as the tunnel is let go; the firewall follows only with apply().
        QVERIFY(!restarted.recorded());
        awaitTask(restarted.apply());
        QVERIFY(!restarted.inForce());
    }

    // The server's address the start named and the time the tunnel first came up are kept
    // in the guard's record, for a service that restarts while the tunnel is up; a tunnel
    // brought back keeps its time, and an older service's record has neither.
    void tunnelFactsOutliveTheService()
    {
        QTemporaryDir dir;
        auto driver = std::make_unique<FaultyDriver>();
        FaultyDriver *faults = driver.get();
        tunneld::Guard guard(std::make_unique<tunneld::SimulatedFirewall>(), dir.path(), {});
        tunneld::Supervisor supervisor(std::move(driver), guard, std::chrono::seconds(5));
        connect(&supervisor, &tunneld::Supervisor::needs, this, [&](tunneld::Supervisor::Work work) {
            if (work == tunneld::Supervisor::Work::Reconnect) {
                auto bringing = supervisor.bringBack();
                Q_UNUSED(bringing);
            }
        });
        // Together with the clock read after the start, this brackets the time the guard may
        // record.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        tunneld::Supervisor::StartOrder order{kName, config(), 1000};
        order.serverAddress = QStringLiteral("203.0.113.7:51820");
        awaitTask(supervisor.start(order));
        QTRY_COMPARE_WITH_TIMEOUT(supervisor.stage(), tunneld::Stage::Connected, 10000);
        const qint64 since = guard.tunnel()->connectedSince;
        QVERIFY(since >= before && since <= QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(guard.tunnel()->serverAddress, QStringLiteral("203.0.113.7:51820"));

        faults->vanish();
        // The stage is still Connected right after the loss, so waiting for Connected alone could
        // pass before anything was brought back.
        QTRY_COMPARE_WITH_TIMEOUT(supervisor.stage(), tunneld::Stage::Reconnect, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(supervisor.stage(), tunneld::Stage::Connected, 10000);
        QCOMPARE(guard.tunnel()->connectedSince, since);

        tunneld::Guard restarted(std::make_unique<tunneld::SimulatedFirewall>(), dir.path(), {});
        restarted.holdRecorded();
        QVERIFY(restarted.tunnel());
        QCOMPARE(restarted.tunnel()->connectedSince, since);
        QCOMPARE(restarted.tunnel()->serverAddress, QStringLiteral("203.0.113.7:51820"));

        // A name that is no address is not kept.
        order.serverAddress = QStringLiteral("vpn\nforged line");
        // The config still names a numeric endpoint, so the start itself succeeds. The address
        // kept from the first start must be gone as well, not just left unreplaced.
        awaitTask(supervisor.start(order));
        QCOMPARE(guard.tunnel()->serverAddress, QString());
    }

    // A service that starts again while the tunnel is up finds it, and brings it back when
    // it then goes, as the run that started it would.
    void restartedServiceBringsBack()
    {
        QTemporaryDir dir;
        auto driver = std::make_unique<tunneld::SimulatedDriver>();
        // Has to be asked for before the driver is moved away. The second driver sees the same
        // simulated tunnel, as a new process on the same machine would.
        std::unique_ptr<tunneld::SimulatedDriver> machine = driver->sameMachine();
        tunneld::SimulatedDriver *later = machine.get();
        {
            tunneld::Guard guard(std::make_unique<tunneld::SimulatedFirewall>(), dir.path(), {});
            tunneld::Supervisor first(std::move(driver), guard, std::chrono::seconds(5));
            awaitTask(first.start({kName, config(), 1000}));
            QTRY_COMPARE_WITH_TIMEOUT(first.stage(), tunneld::Stage::Connected, 5000);
        }
        tunneld::Guard guard(std::make_unique<tunneld::SimulatedFirewall>(), dir.path(), {});
        tunneld::Supervisor second(std::move(machine), guard, std::chrono::seconds(5));
        // Checked with no start and no turn of the event loop in between: the constructor alone
        // must find the running tunnel.
        QCOMPARE(second.stage(), tunneld::Stage::Connected);
        QStringList heard;
        connect(&second, &tunneld::Supervisor::stageChanged, this, [&](tunneld::Stage stage) { heard.append(tunneld::wireText(stage)); });
        connect(&second, &tunneld::Supervisor::needs, this, [&](tunneld::Supervisor::Work work) {
            if (work == tunneld::Supervisor::Work::Reconnect) {
                auto bringing = second.bringBack();
                Q_UNUSED(bringing);
            }
        });
        later->vanish();
        // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
        QTRY_COMPARE_WITH_TIMEOUT(heard, (QStringList{"reconnect", "connected"}), 10000);
        QCOMPARE(later->runningTunnel(), kName);
    }

    // What the service keeps is root's alone, whatever umask it was started with.
    void filesAreOwnersAlone()
    {
        QTemporaryDir dir;
        // With a umask of 0 no permission bit is masked out, so a file is 0600 only if the code
        // asks for it. The umask belongs to the whole process, and the guard on the next line puts
        // it back even when a QVERIFY returns early.
        const mode_t before = ::umask(0);
        const auto restore = qScopeGuard([before] { ::umask(before); });
        tunneld::Guard guard(std::make_unique<tunneld::SimulatedFirewall>(), dir.filePath(QStringLiteral("run")), {});
        guard.holdFor(tunneld::TunnelRoutes::fromConfig(kName, config()));
        // A write cut off before it took the record's name left a readable file beside it:
        // the next record is root's alone all the same, and nothing else stays in the folder.
        QFile left(dir.filePath(QStringLiteral("run/guard.json.new")));
        QVERIFY(left.open(QIODevice::WriteOnly));
        left.write("{\"interface\":");
        left.close();
        QVERIFY(::chmod(QFile::encodeName(left.fileName()).constData(), 0644) == 0);
        guard.holdFor(tunneld::TunnelRoutes::fromConfig(kName, config()));
        QCOMPARE(QDir(dir.filePath(QStringLiteral("run"))).entryList(QDir::Files), QStringList{QStringLiteral("guard.json")});
        // value_or turns a missing record into an empty name, which fails the comparison instead
        // of reading an empty optional.
        QCOMPARE(guard.recorded().value_or(tunneld::TunnelRoutes{}).interfaceName, kName);
        const tunneld::ServiceSettings settings{true, false};
        QVERIFY(settings.save(dir.filePath(QStringLiteral("state"))));
        for (const QString &file : {QStringLiteral("run/guard.json"), QStringLiteral("state/settings.json")}) {
            struct stat info {};
            QCOMPARE(::stat(QFile::encodeName(dir.filePath(file)).constData(), &info), 0);
            // The mask drops the file type bits and keeps the permissions with the set-id and
            // sticky bits: a regular file's 0100600 becomes 0600.
            QCOMPARE(info.st_mode & 07777, mode_t(0600));
        }
    }

    void settingsChanges_data()
    {
        QTest::addColumn<QJsonObject>("args");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<bool>("block");
        QTest::addColumn<bool>("local");
        // From block on, local network off.
        QTest::newRow("no arguments: only the answer") << QJsonObject{} << true << true << false;
        QTest::newRow("one setting") << QJsonObject{{"allowLocalNetwork", true}} << true << true << true;
        QTest::newRow("both") << QJsonObject{{"blockWithoutVpn", false}, {"allowLocalNetwork", true}} << true << false << true;
        // The JSON number 0 is not read as false. In the refused rows block and local are not
        // compared, because changedBy() throws first.
        QTest::newRow("a value that is not a truth value") << QJsonObject{{"blockWithoutVpn", 0}} << false << true << false;
        QTest::newRow("a text") << QJsonObject{{"allowLocalNetwork", "true"}} << false << true << false;
        QTest::newRow("a key it does not know is left alone") << QJsonObject{{"blockEverything", true}} << true << true << false;
    }

    void settingsChanges()
    {
        QFETCH(QJsonObject, args);
        QFETCH(bool, accepted);
        QFETCH(bool, block);
        QFETCH(bool, local);
        const tunneld::ServiceSettings before{true, false};
        try {
            const tunneld::ServiceSettings after = before.changedBy(args);
            // Reached only when changedBy() did not throw, so a refused row that gets this far
            // fails here.
            QVERIFY(accepted);
            QCOMPARE(after.blockWithoutVpn, block);
            QCOMPARE(after.allowLocalNetwork, local);
        } catch (const std::invalid_argument &e) {
            QVERIFY2(!accepted, e.what());
        }
    }

    // A ticket goes stale with a newer epoch and with its owner; alive() only with the owner.
    void tickets()
    {
        // Held by pointer so that the epoch can be ended while its tickets are still in scope.
        auto epoch = std::make_unique<tunneld::Epoch>();
        const tunneld::Epoch::Ticket first = epoch->ticket();
        QVERIFY(first);
        const tunneld::Epoch::Ticket second = epoch->advance();
        QVERIFY(!first);
        QVERIFY(first.alive());
        QVERIFY(second);
        // From here both checks must be answered without reading the epoch, which no longer
        // exists.
        epoch.reset();
        QVERIFY(!second);
        QVERIFY(!second.alive());
    }
};

// Sets up an application object without a GUI: the event loop the waits need is there, and no
// display is required.
QTEST_GUILESS_MAIN(TestTunneldParts)
#include "tst_tunneld_parts.moc"
