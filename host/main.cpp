#include "engine/after_first_frame.h"
#include "engine/module_preload.h"
#include "host/automation_server.h"
#include "host/command_line.h"
#include "host/graphics_backend.h"
#include "host/host_metadata.h"
#include "host/host_window.h"
#include "host/quit_signals.h"
#include "host/single_instance.h"

#include <QGuiApplication>
#include <QLoggingCategory>

#include <future>

#include <malloc.h>

// Where a start spends its time: bench/client_bench --phases prints these lines' times.
Q_LOGGING_CATEGORY(lcPhase, "korvessa.phase")

int main(int argc, char *argv[])
{
    qCDebug(lcPhase) << "main entered";
    // Two malloc arenas: the UI thread's, and one that the client's other threads share
    // (the QML loader, the module's preload, the single-instance claim, the bus). An arena
    // for each keeps its freed memory to itself; one for all would have the QML loader
    // and the UI thread wait on each other's allocations while they work side by side.
    mallopt(M_ARENA_MAX, 2);
    // Taken before Qt removes its own options from argv.
    const QList<QByteArray> arguments = host::commandLineArgumentsUtf8(argc, argv);

    QGuiApplication::setOrganizationName(QString::fromLatin1(host::kCompanyName));
    QGuiApplication::setApplicationName(QString::fromLatin1(host::kProductName));
    QGuiApplication::setApplicationVersion(QString::fromLatin1(host::kVersion));
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(host::kProductName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(host::kDesktopFileName));
    // The window's close ends the process (HostWindow), not Qt's last-window rule.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    qCDebug(lcPhase) << "application object made";

    engine::EngineProject project = engine::EngineProject::fromDataFolder(QStringLiteral("data"));
    project.entrypointArguments = arguments;
    // The application module's libraries load while the engine is made.
    const engine::ModulePreload modulePreload(project);

    const bool hiddenAsked = arguments.contains(QByteArrayLiteral("--hidden"));
    // A second start shows the running client's window instead of opening another one;
    // a second start at login leaves it as it is. The claim's round trips to the session
    // bus, and the request to the running client, run on a thread of their own beside the
    // engine's start. The event loop runs only once that is settled: a start that hands
    // over ends without having begun a client of its own (its session renewal, its panel
    // icon, its window).
    // The bus may deliver a later start's Show before the event loop runs: SingleInstance
    // keeps it until it has the window.
    host::SingleInstance instance;
    std::future<bool> handingOver = std::async(std::launch::async, [&instance, hiddenAsked] {
        return instance.claim() == host::SingleInstance::Claim::takenByAnother
            && (hiddenAsked || host::SingleInstance::showRunningInstance());
    });
    // At login the claim comes first; then the window stays hidden only where a panel
    // icon can bring it back.
    if (hiddenAsked && handingOver.get())
        return 0;
    const bool startHidden = hiddenAsked && host::waitForPanel(std::chrono::seconds(10));

    host::chooseSceneGraphBackend();

    host::HostWindow window(project);
    window.setStartHidden(startHidden);
    if (!window.openWindow(QStringLiteral("Korvessa VPN"), QPoint(100, 10), QSize(368, 800)))
        return !hiddenAsked && handingOver.get() ? 0 : 1;
    qCDebug(lcPhase) << "window made, application module loaded";
    if (!hiddenAsked && handingOver.get())
        return 0;
    qCDebug(lcPhase) << "single instance settled";
    // The icon waits for the first frame: the desktop shows it only with the window.
    engine::afterFirstFrame(window.window(), &app, [] { QGuiApplication::setWindowIcon(host::windowIcon()); });
    window.setQuitWhenClosed(true);
    // Ctrl-C or a logout ends the client as closing the window does.
    host::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &host::QuitSignals::quitRequested, &window, [&window] {
        if (QWindow *shown = window.window()) {
            // A window never shown has no native window and would send no close event.
            shown->create();
            shown->close();
        } else
            QCoreApplication::exit(0);
    });
    instance.setWindow(window.window());
    // End-to-end tests only: absent unless KORVESSA_AUTOMATION_SOCKET is set.
    host::AutomationServer::startIfRequested(window.window(), &app);
    return QGuiApplication::exec();
}
