// korvessa-tunneld's socket protocol: any bytes from a client, through a real local
// socket, to the service in its simulated mode.
#include "tunneld/tunnel_driver.h"
#include "tunneld/tunnel_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>

#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {
// Runs the tunnel service and a client on one thread, with the simulated driver and firewall. The
// fixture is built on the first input and then kept, so service state may carry over between
// inputs. Each input opens a new connection, sends its bytes and runs events for a short while.
struct Fixture {
    // QCoreApplication keeps references to argc and argv, so both are declared before it and
    // outlive it.
    int argc = 1;
    char name[8] = "fuzzer";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir folder;
    QString socket = folder.filePath(QStringLiteral("tunneld.sock"));
    tunneld::TunnelService service{std::make_unique<tunneld::SimulatedDriver>(),
                                   std::make_unique<tunneld::SimulatedFirewall>(),
                                   {},
                                   {uint(getuid())},
                                   {},
                                   std::chrono::milliseconds(200)};
    Fixture() { service.listen(socket); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    QLocalSocket client;
    client.connectToServer(fixture.socket);
    if (!client.waitForConnected(1000))
        return 0;
    client.write(reinterpret_cast<const char *>(data), qint64(size));
    // Ends a last line the input may leave open.
    client.write("\n");
    client.flush();
    QElapsedTimer clock;
    clock.start();
    // The service shares this thread and can work only while events are run here.
    while (clock.elapsed() < 20) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        client.readAll();
    }
    client.disconnectFromServer();
    QCoreApplication::processEvents();
    return 0;
}
