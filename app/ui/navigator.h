#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>
#include <QVariantMap>

// One entry of the navigation stack: a page, a dialog or the loading overlay.
class Route : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Routes are made by the Navigator")
    Q_PROPERTY(QString name READ name CONSTANT)
    Q_PROPERTY(Kind kind READ kind CONSTANT)
    Q_PROPERTY(Transition transition READ transition CONSTANT)
    Q_PROPERTY(QUrl source READ source CONSTANT)
    Q_PROPERTY(QVariantMap properties READ properties CONSTANT)
    Q_PROPERTY(QQuickItem *item READ item WRITE setItem NOTIFY itemChanged)
public:
    enum Kind { Page, Dialog, Overlay };
    Q_ENUM(Kind)
    // RightToLeftWithFade: the program's push, 350 ms ease-out quadratic.
    // Default: the toolkit's page transition, 300 ms. Immediate: none.
    enum Transition { RightToLeftWithFade, Default, Immediate };
    Q_ENUM(Transition)

    Route(quint64 id, QString name, Kind kind, QUrl source, QVariantMap properties, Transition transition, QObject *parent = nullptr);

    quint64 id() const { return m_id; }
    QString name() const { return m_name; }
    Kind kind() const { return m_kind; }
    Transition transition() const { return m_transition; }
    QUrl source() const { return m_source; }
    QVariantMap properties() const { return m_properties; }
    QQuickItem *item() const { return m_item; }
    void setItem(QQuickItem *item);

signals:
    void itemChanged();
    // Emitted once when the route leaves the stack, with the value it was closed with.
    void closed(const QVariant &result);

private:
    quint64 m_id;
    QString m_name;
    Kind m_kind;
    QUrl m_source;
    QVariantMap m_properties;
    Transition m_transition;
    QPointer<QQuickItem> m_item;
};

// The navigation stack. C++ owns it; NavigatorView.qml renders it (pages in a
// StackView, dialogs and the loading overlay above them).
class Navigator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int depth READ depth NOTIFY stackChanged)
    Q_PROPERTY(QString currentRouteName READ currentRouteName NOTIFY stackChanged)
public:
    static Navigator &shared();
    static Navigator *create(QQmlEngine *, QJSEngine *);

    // The QML file of a screen type, by name ("SettingScreen").
    static QUrl screenSource(const QString &screenType);
    // The QML file of the route "/", the stack's first.
    static QUrl rootRouteSource();

    int depth() const { return int(m_stack.size()); }
    QString currentRouteName() const;
    quint64 currentRouteId() const;
    // The screen the user is on: the top-most page route, beneath any dialog or the
    // loading overlay (0 when the stack is empty).
    quint64 currentPageRouteId() const;
    Route *top() const { return m_stack.isEmpty() ? nullptr : m_stack.last(); }
    QList<Route *> routes() const;

    // Clears the stack and puts the root route "/" at its bottom.
    Q_INVOKABLE void start();

    // Pushes screenType with the program's transition unless it is already on top.
    Q_INVOKABLE void getToWithTransition(const QString &screenType, const QVariantMap &properties = {});
    // The same push; completes with the value the screen is closed with (none when
    // nothing was pushed or it closed without a value).
    QCoro::Task<QVariant> getToWithTransitionWaitingBack(QString screenType, QVariantMap properties = {});
    // Pushes screenType and removes every route below it.
    Q_INVOKABLE void offAll(const QString &screenType, const QVariantMap &properties = {});
    // Closes the top route with result, unless it is the only one.
    Q_INVOKABLE void back(const QVariant &result = {});
    // A modal route over the current screen; completes when it is closed.
    QCoro::Task<QVariant> showModal(QString name, Route::Kind kind, QUrl source, QVariantMap properties = {});

signals:
    void stackChanged();
    void routePushed(Route *route);
    void routePopped(Route *route);
    // Every route below newRoute has gone.
    void stackReplaced(Route *newRoute);

private:
    Navigator() = default;
    Route *makeRoute(const QString &name, Route::Kind kind, const QUrl &source, const QVariantMap &properties,
                     Route::Transition transition);
    Route *pushRoute(Route *route);
    void removeRoute(Route *route, const QVariant &result);
    // Closes routes that have already left the stack.
    void discardRoutes(const QList<Route *> &routes);

    QList<Route *> m_stack;
    quint64 m_nextId = 1;
};
