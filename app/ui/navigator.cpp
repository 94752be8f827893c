/*
 * Keeps the stack of routes for screens, dialogs and overlays, and announces its changes by
 * signals. New routes are made by makeRoute and leave through removeRoute, which also closes the
 * controllers linked to them and wakes the coroutines waiting for a result. The replacing calls,
 * start and offAll, put the new stack in place before they discard the old routes.
 */
#include "ui/navigator.h"
#include "ui/qml_singleton.h"

#include "ui/controller_registry.h"

#include <QCoroSignal>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcNavigator, "korvessa.navigation")

Route::Route(quint64 id, QString name, Kind kind, QUrl source, QVariantMap properties, Transition transition, QObject *parent)
    : QObject(parent),
      m_id(id),
      m_name(std::move(name)),
      m_kind(kind),
      m_source(std::move(source)),
      m_properties(std::move(properties)),
      m_transition(transition)
{}

void Route::setItem(QQuickItem *item)
{
    if (m_item == item)
        return;
    m_item = item;
    emit itemChanged();
}

Navigator &Navigator::shared()
{
    static Navigator *navigator = new Navigator;
    return *navigator;
}

Navigator *Navigator::create(QQmlEngine *, QJSEngine *)
{
    return exposeToQml(shared());
}

QUrl Navigator::screenSource(const QString &screenType)
{
    static const QHash<QString, QString> folders{
        {QStringLiteral("SplashScreen"), QStringLiteral("splash")},          {QStringLiteral("EntranceScreen"), QStringLiteral("entrance")},
        {QStringLiteral("VerifyEmailScreen"), QStringLiteral("entrance")},   {QStringLiteral("HomeScreen"), QStringLiteral("home")},
        {QStringLiteral("ServerSelectionScreen"), QStringLiteral("server")}, {QStringLiteral("SettingScreen"), QStringLiteral("setting")},
    };
    const QString folder = folders.value(screenType);
    if (folder.isEmpty())
        throw std::logic_error(QStringLiteral("%1 is not a screen").arg(screenType).toStdString());
    return QUrl(QStringLiteral("qrc:/qt/qml/Korvessa/App/screen/%1/%2.qml").arg(folder, screenType));
}

QUrl Navigator::rootRouteSource()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Korvessa/App/RootRoute.qml"));
}

QString Navigator::currentRouteName() const
{
    return m_stack.isEmpty() ? QString() : m_stack.last()->name();
}

quint64 Navigator::currentRouteId() const
{
    return m_stack.isEmpty() ? 0 : m_stack.last()->id();
}

quint64 Navigator::currentPageRouteId() const
{
    // Walks down from the top past dialogs and overlays: page 4 under overlay 5 gives 4.
    // ControllerRegistry links new controllers to this id.
    for (auto it = m_stack.crbegin(); it != m_stack.crend(); ++it)
        if ((*it)->kind() == Route::Page)
            return (*it)->id();
    return 0;
}

QList<Route *> Navigator::routes() const
{
    return m_stack;
}

Route *Navigator::makeRoute(const QString &name, Route::Kind kind, const QUrl &source, const QVariantMap &properties,
                            Route::Transition transition)
{
    auto *route = new Route(m_nextId++, name, kind, source, properties, transition, this);
    // Keeps the route's lifetime in C++, out of reach of QML's garbage collector; removeRoute ends
    // it.
    QQmlEngine::setObjectOwnership(route, QQmlEngine::CppOwnership);
    return route;
}

Route *Navigator::pushRoute(Route *route)
{
    m_stack.append(route);
    qCDebug(lcNavigator).noquote() << "push" << route->name();
    emit routePushed(route);
    emit stackChanged();
    return route;
}

void Navigator::removeRoute(Route *route, const QVariant &result)
{
    // When start or offAll discards a route it is already off the stack, and this finds nothing.
    // Controllers leave the registry before closed is emitted, so code resumed by it does not find
    // the old ones; deleteLater keeps the route valid for handlers still running.
    m_stack.removeOne(route);
    ControllerRegistry::shared().disposeRoute(route->id());
    emit route->closed(result);
    route->deleteLater();
}

void Navigator::discardRoutes(const QList<Route *> &routes)
{
    for (Route *route : routes)
        removeRoute(route, QVariant());
}

void Navigator::start()
{
    const QList<Route *> old = m_stack;
    m_stack.clear();
    Route *root = makeRoute(QStringLiteral("/"), Route::Page, rootRouteSource(), {}, Route::Immediate);
    m_stack.append(root);
    discardRoutes(old);
    emit stackReplaced(root);
    emit stackChanged();
}

void Navigator::getToWithTransition(const QString &screenType, const QVariantMap &properties)
{
    const QString name = QLatin1Char('/') + screenType;
    // Only the top is compared: a double press pushes once, yet the same screen may be on the
    // stack twice with another between.
    if (name == currentRouteName()) {
        qCDebug(lcNavigator).noquote() << "push of" << name << "ignored: already on top";
        return;
    }
    pushRoute(makeRoute(name, Route::Page, screenSource(screenType), properties, Route::RightToLeftWithFade));
}

QCoro::Task<QVariant> Navigator::getToWithTransitionWaitingBack(QString screenType, QVariantMap properties)
{
    const QString name = QLatin1Char('/') + screenType;
    // Ends at once with an invalid QVariant, which is also what a waiting caller gets when start
    // or offAll discards the route.
    if (name == currentRouteName())
        co_return QVariant();
    QPointer<Route> route = pushRoute(makeRoute(name, Route::Page, screenSource(screenType), properties, Route::RightToLeftWithFade));
    const QVariant result = co_await qCoro(route.data(), &Route::closed);
    co_return result;
}

void Navigator::offAll(const QString &screenType, const QVariantMap &properties)
{
    // screenSource throws for an unknown screen before the stack is touched, so a wrong name
    // leaves the old stack whole.
    Route *route = makeRoute(QLatin1Char('/') + screenType, Route::Page, screenSource(screenType), properties, Route::Default);
    const QList<Route *> old = m_stack;
    m_stack = {route};
    qCDebug(lcNavigator).noquote() << "replace all with" << route->name();
    discardRoutes(old);
    emit stackReplaced(route);
    emit stackChanged();
}

void Navigator::back(const QVariant &result)
{
    // The bottom route stays, so going back cannot empty the stack.
    if (m_stack.size() <= 1)
        return;
    Route *route = m_stack.last();
    qCDebug(lcNavigator).noquote() << "back from" << route->name();
    // Sent while the route is still on the stack and its controllers exist; removeRoute then takes
    // both away.
    emit routePopped(route);
    removeRoute(route, result);
    emit stackChanged();
}

QCoro::Task<QVariant> Navigator::showModal(QString name, Route::Kind kind, QUrl source, QVariantMap properties)
{
    // Runs up to the co_await before the caller gets the task, so the route is already pushed when
    // the call returns. Unlike the screen pushes it compares no names, so equal modals can stack.
    QPointer<Route> route = pushRoute(makeRoute(name, kind, source, properties, Route::Default));
    const QVariant result = co_await qCoro(route.data(), &Route::closed);
    co_return result;
}
