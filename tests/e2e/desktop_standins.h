#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QtEndian>

// What a desktop offers a program on its session bus, played by the test: a
// notification server that keeps what it is asked to show, and a panel (a
// StatusNotifierItem host) that can read an item's icon, tooltip and menu and click in it.

class NotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Notice {
        QString application;
        QString icon;
        QString summary;
        QString body;
        QVariantMap hints;
    };
    QList<Notice> shown;

    bool serve(QDBusConnection bus)
    {
        return bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this, QDBusConnection::ExportScriptableSlots)
            && bus.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    QStringList summaries() const
    {
        QStringList list;
        for (const Notice &n : shown)
            list << n.summary;
        return list;
    }

public slots:
    Q_SCRIPTABLE uint Notify(const QString &application, uint replacesId, const QString &icon, const QString &summary, const QString &body,
                             const QStringList &actions, const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(replacesId);
        Q_UNUSED(actions);
        Q_UNUSED(timeout);
        shown.append({application, icon, summary, body, hints});
        return uint(shown.size());
    }
    Q_SCRIPTABLE QStringList GetCapabilities() { return {QStringLiteral("body")}; }
    Q_SCRIPTABLE QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("stand-in");
    }
};

class StatusNotifierWatcher : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
public:
    // The bus names of the programs that put an item in the panel, in order.
    QStringList items;

    // Whether a panel (a StatusNotifierItem host) has registered: a watcher can be there
    // before the panel that shows the items, as at login.
    bool hostRegistered = true;

    bool serve(QDBusConnection bus)
    {
        m_bus = bus;
        return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                  QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals
                                      | QDBusConnection::ExportAllProperties)
            && bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }
    void withdraw()
    {
        m_bus.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
        m_bus.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    }
    bool isHostRegistered() const { return hostRegistered; }
    // The panel comes up and registers as a host.
    void registerHost()
    {
        hostRegistered = true;
        emit StatusNotifierHostRegistered();
    }
    int protocolVersion() const { return 0; }
    QStringList registeredItems() const { return items; }

public slots:
    Q_SCRIPTABLE void RegisterStatusNotifierItem(const QString &service)
    {
        Q_UNUSED(service);
        // The item lives at /StatusNotifierItem of the caller, whatever name it gives.
        items << message().service();
    }
    Q_SCRIPTABLE void RegisterStatusNotifierHost(const QString &) {}

signals:
    Q_SCRIPTABLE void StatusNotifierHostRegistered();

private:
    QDBusConnection m_bus{QString()};
};

// A watcher that is there on the bus and answers nothing: served from a thread that the
// test keeps busy.
class SilentWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
public:
    bool isHostRegistered() const { return true; }
public slots:
    void RegisterStatusNotifierItem(const QString &) {}
};

// One program's item in the panel, read over the bus as a panel reads it.
class PanelItem {
public:
    PanelItem(QDBusConnection bus, QString service) : m_bus(bus), m_service(std::move(service)) {}

    struct MenuEntry {
        int id = 0;
        QVariantMap properties;
        QString label() const { return properties.value(QStringLiteral("label")).toString(); }
        bool enabled() const { return properties.value(QStringLiteral("enabled"), true).toBool(); }
        bool checked() const { return properties.value(QStringLiteral("toggle-state")).toInt() == 1; }
        bool visible() const { return properties.value(QStringLiteral("visible"), true).toBool(); }
    };

    // The tooltip's title and text, joined by a line feed.
    QString toolTip() const
    {
        const QDBusArgument arg = property(QStringLiteral("ToolTip")).value<QDBusArgument>();
        QString icon, title, text;
        arg.beginStructure();
        arg >> icon;
        largestPicture(arg);
        arg >> title >> text;
        arg.endStructure();
        return text.isEmpty() ? title : title + QLatin1Char('\n') + text;
    }

    // The tooltip's title alone, as panels that show no more (LXQt's) show it.
    QString toolTipTitle() const { return toolTip().section(QLatin1Char('\n'), 0, 0); }

    // The largest of the icon's pictures.
    QImage icon() const { return largestPicture(property(QStringLiteral("IconPixmap")).value<QDBusArgument>()); }

    QList<MenuEntry> menu() const
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(m_service, menuPath(), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
        call << 0 << -1 << QStringList();
        const QDBusMessage answer = m_bus.call(call, QDBus::Block, 5000);
        QList<MenuEntry> entries;
        if (answer.type() == QDBusMessage::ReplyMessage && answer.arguments().size() == 2)
            readLayout(answer.arguments().at(1).value<QDBusArgument>(), entries);
        return entries;
    }

    std::optional<MenuEntry> entry(const QString &label) const
    {
        // As a panel shows the menu: a hidden entry is not there.
        for (const MenuEntry &e : menu())
            if (e.label() == label && e.visible())
                return e;
        return std::nullopt;
    }

    // The panel opens the menu, as it says before it reads it.
    bool aboutToShow() const
    {
        QDBusMessage call =
            QDBusMessage::createMethodCall(m_service, menuPath(), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("AboutToShow"));
        call << 0;
        return m_bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

    // A click on the entry with that label, as the panel sends it.
    bool click(const QString &label) const
    {
        const auto found = entry(label);
        if (!found || !found->enabled())
            return false;
        QDBusMessage call =
            QDBusMessage::createMethodCall(m_service, menuPath(), QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"));
        call << found->id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0u;
        return m_bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

    // The entries of a GetLayout answer's layout, the root (id 0) first.
    static void readLayout(const QDBusArgument &arg, QList<MenuEntry> &entries)
    {
        MenuEntry entry;
        arg.beginStructure();
        arg >> entry.id >> entry.properties;
        entries.append(entry);
        arg.beginArray();
        while (!arg.atEnd()) {
            QDBusVariant child;
            arg >> child;
            readLayout(child.variant().value<QDBusArgument>(), entries);
        }
        arg.endArray();
        arg.endStructure();
    }

    // Pictures as a panel gets them: width, height and ARGB pixels in network byte order.
    static QImage largestPicture(const QDBusArgument &arg)
    {
        QImage best;
        arg.beginArray();
        while (!arg.atEnd()) {
            int w = 0, h = 0;
            QByteArray bytes;
            arg.beginStructure();
            arg >> w >> h >> bytes;
            arg.endStructure();
            if (w * h * 4 != bytes.size() || w <= best.width())
                continue;
            QImage image(w, h, QImage::Format_ARGB32);
            const auto *pixels = reinterpret_cast<const quint32 *>(bytes.constData());
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    image.setPixel(x, y, qFromBigEndian(pixels[y * w + x]));
            best = image;
        }
        arg.endArray();
        return best;
    }

private:
    QVariant property(const QString &name) const
    {
        QDBusMessage call = QDBusMessage::createMethodCall(m_service, QStringLiteral("/StatusNotifierItem"),
                                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QStringLiteral("org.kde.StatusNotifierItem") << name;
        const QDBusMessage answer = m_bus.call(call, QDBus::Block, 5000);
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
            return {};
        return answer.arguments().first().value<QDBusVariant>().variant();
    }

    QString menuPath() const { return property(QStringLiteral("Menu")).value<QDBusObjectPath>().path(); }

    QDBusConnection m_bus;
    QString m_service;
};

// A tunnel service that only tells where a tunnel stands: each client that connects hears
// the stage first, as from korvessa-tunneld, and every request is answered plainly. For a
// service that restarts with its tunnel still up, or without it. facts: what a newer
// service adds to the stage and to "status" ("serverAddress", "connectedSince",
// "splitTunnelling").
class StandInTunnelService : public QObject {
    Q_OBJECT
public:
    StandInTunnelService(const QString &socket, QString stage, QJsonObject facts = {})
        : m_stage(std::move(stage)), m_facts(std::move(facts))
    {
        QLocalServer::removeServer(socket);
        connect(&m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *client = m_server.nextPendingConnection()) {
                m_clients.append(client);
                QJsonObject event = m_facts;
                event.insert(QStringLiteral("event"), QStringLiteral("stage"));
                event.insert(QStringLiteral("stage"), m_stage);
                client->write(line(event));
                connect(client, &QLocalSocket::readyRead, client, [this, client] {
                    while (client->canReadLine()) {
                        requests.append(QJsonDocument::fromJson(client->readLine()).object());
                        client->write(answer(requests.last()));
                    }
                });
            }
        });
        m_listening = m_server.listen(socket);
    }
    bool listening() const { return m_listening; }
    // Every request any client made, in order.
    QList<QJsonObject> requests;
    // The answer's error to "exclude" ({"code", "message"}); empty: it is taken out.
    QJsonObject excludeRefusal;
    // The clients that connected so far.
    qsizetype connections() const { return m_clients.size(); }
    // As a service that ends: every client's connection goes, and the socket with them.
    ~StandInTunnelService() override
    {
        for (const QPointer<QLocalSocket> &client : std::as_const(m_clients))
            if (client)
                client->abort();
        m_server.close();
    }

private:
    static QByteArray line(const QJsonObject &object) { return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n'; }
    QByteArray answer(const QJsonObject &request) const
    {
        const QString method = request.value(QStringLiteral("method")).toString();
        QJsonValue result = true;
        if (method == QLatin1String("status")) {
            QJsonObject status = m_facts;
            status.insert(QStringLiteral("stage"), m_stage);
            status.insert(QStringLiteral("guard"), true);
            status.insert(QStringLiteral("receivedBytes"), 0);
            status.insert(QStringLiteral("sentBytes"), 0);
            status.insert(QStringLiteral("secondsSinceHandshake"), 5);
            result = status;
        } else if (method == QLatin1String("settings")) {
            result = QJsonObject{{QStringLiteral("blockWithoutVpn"), false}, {QStringLiteral("allowLocalNetwork"), false}};
        } else if (method == QLatin1String("exclude") && !excludeRefusal.isEmpty()) {
            return line({{QStringLiteral("id"), request.value(QStringLiteral("id"))}, {QStringLiteral("error"), excludeRefusal}});
        }
        return line({{QStringLiteral("id"), request.value(QStringLiteral("id"))}, {QStringLiteral("result"), result}});
    }

    QLocalServer m_server;
    QList<QPointer<QLocalSocket>> m_clients;
    QString m_stage;
    QJsonObject m_facts;
    bool m_listening = false;
};
