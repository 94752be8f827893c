#include "host/automation_server.h"
#include "host/command_line.h"
#include "host/graphics_backend.h"
#include "host/host_metadata.h"
#include "host/host_window.h"

#include <QGuiApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    // Taken before Qt removes its own options from argv.
    const QList<QByteArray> arguments = host::commandLineArgumentsUtf8(argc, argv);

    QGuiApplication::setOrganizationName(QString::fromLatin1(host::kCompanyName));
    QGuiApplication::setApplicationName(QString::fromLatin1(host::kProductName));
    QGuiApplication::setApplicationVersion(QString::fromLatin1(host::kVersion));
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(host::kProductName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(host::kDesktopFileName));
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/host/korvessa-vpn.svg")));
    // The window's close ends the process (HostWindow), not Qt's last-window rule.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    host::chooseSceneGraphBackend();

    engine::EngineProject project = engine::EngineProject::fromDataFolder(QStringLiteral("data"));
    project.entrypointArguments = arguments;

    host::HostWindow window(project);
    if (!window.openWindow(QStringLiteral("Korvessa VPN"), QPoint(100, 10), QSize(368, 800)))
        return 1;
    window.setQuitWhenClosed(true);
    // End-to-end tests only: absent unless KORVESSA_AUTOMATION_SOCKET is set.
    host::AutomationServer::startIfRequested(window.window(), &app);
    return QGuiApplication::exec();
}
