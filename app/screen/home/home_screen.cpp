#include "screen/home/home_screen.h"

#include "base/my_localization.h"
#include "screen/home/home_controller.h"
#include "screen/server/server_selection_screen.h"
#include "ui/controller_registry.h"
#include "ui/dialogs.h"
#include "ui/navigator.h"

#include <QPointer>
#include <QTimer>

namespace {
HomeController *home()
{
    return ControllerRegistry::shared().find<HomeController>();
}
} // namespace

HomeScreen::HomeScreen(QObject *parent) : HomeScreen(ConnectionController::shared(), parent)
{}

HomeScreen::HomeScreen(ConnectionController &connection, QObject *parent) : QObject(parent), m_connection(connection)
{
    connect(&m_connection, &ConnectionController::displayObjectChanged, this, &HomeScreen::displayChanged);
}

HomeController *HomeScreen::controller() const
{
    return home();
}

void HomeScreen::openAsOnlyRoute()
{
    Navigator::shared().offAll(QStringLiteral("HomeScreen"));
    // Looked up once the home route is the only one, so that the controller belongs to
    // it; made earlier, it would go with the route that made it.
    auto task = home()->prepare();
    Q_UNUSED(task);
}

void HomeScreen::_connectToVPN()
{
    // The panel's Connect takes the same path.
    m_connection.connectToVPN();
}

void HomeScreen::openLocations()
{
    auto task = _pickLocation();
    Q_UNUSED(task);
}

QCoro::Task<> HomeScreen::_pickLocation()
{
    QPointer<HomeScreen> self(this);
    HomeController *controller = home();
    auto *list = new ServerSelectionScreen(controller->displayObject().selectedLocation);
    QPointer<ServerSelectionScreen> guard(list);
    QCoro::Task<QVariant> waiting = Navigator::shared().getToWithTransitionWaitingBack(
        QStringLiteral("ServerSelectionScreen"), {{QStringLiteral("screen"), QVariant::fromValue<QObject *>(list)}});
    // Looked up now, so that the list's controller belongs to the list's route.
    list->setLocations(controller->supportedLocations());
    const QVariant result = co_await waiting;
    delete guard.data();
    if (!self)
        co_return;
    const QVariant server = result.toMap().value(QStringLiteral("server"));
    if (server.canConvert<SupportedLocation>()) {
        QCoro::Task<> selecting = home()->selectServer(server.value<SupportedLocation>());
        co_await selecting;
    }
}

void HomeScreen::openSettings()
{
    Navigator::shared().getToWithTransition(QStringLiteral("SettingScreen"));
}
