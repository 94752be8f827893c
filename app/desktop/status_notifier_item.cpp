/*
 * Offers the program's icon, tooltip and menu to a desktop panel over the session bus and hands
 * the user's clicks back as signals of StatusNotifierItem. Two exported objects hold the state:
 * the setters store new content in them and emit a change signal, upon which the panel reads the
 * content back. show() exports the objects and asks for a bus name; the reply to that starts the
 * registration with the watcher, and the reply to that the question whether a panel is there. No
 * step blocks, so the outcome arrives later through panelChanged. A generation counter drops
 * replies that belong to a watcher since gone.
 */
#include "desktop/status_notifier_item.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcDesktop)

// What panels expect the two interfaces to carry beyond D-Bus's basic types.

// One picture of an icon: width, height, then ARGB32 pixels in network byte order.
struct IconPicture {
    int width = 0;
    int height = 0;
    // Holds width * height * 4 bytes, so a 16 by 16 picture takes 1024.
    QByteArray pixels;
};
// The interfaces below spell out QList<...>: QtDBus finds a slot's types by the names
// moc keeps, and a typedef's name is not registered.
using IconPictures = QList<IconPicture>;

// (sa(iiay)ss): an icon name, pictures, a title and a text.
struct PanelToolTip {
    QString iconName;
    IconPictures pictures;
    QString title;
    QString text;
};

// (ia{sv}av): an entry, its properties, and its children, each a variant holding one.
struct MenuLayout {
    int id = 0;
    QVariantMap properties;
    // Kept as variants because a D-Bus signature cannot contain itself: each child travels as a
    // variant around another such structure.
    QVariantList children;
};

// (ia{sv}) and (ias): an entry's properties, and the names of those it lost.
struct MenuItemProperties {
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;
struct MenuItemRemovedProperties {
    int id = 0;
    QStringList names;
};
using MenuItemRemovedPropertiesList = QList<MenuItemRemovedProperties>;

// (isvu): one event of EventGroup.
struct MenuEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEventList = QList<MenuEvent>;

// Lets these types be held in a QVariant, which is how property values travel through QtDBus and
// how childLayouts() stores the children of an entry.
Q_DECLARE_METATYPE(IconPicture)
Q_DECLARE_METATYPE(PanelToolTip)
Q_DECLARE_METATYPE(MenuLayout)
Q_DECLARE_METATYPE(MenuItemProperties)
Q_DECLARE_METATYPE(MenuItemRemovedProperties)
Q_DECLARE_METATYPE(MenuEvent)

// Found by qDBusRegisterMetaType where it instantiates its marshallers.
static QDBusArgument &operator<<(QDBusArgument &arg, const IconPicture &picture)
{
    // The order of the fields is the wire format: together with the structure's begin and end it
    // yields the signature (iiay). The reading operator below must take them in the same order,
    // and the same holds for each pair that follows.
    arg.beginStructure();
    arg << picture.width << picture.height << picture.pixels;
    arg.endStructure();
    return arg;
}

static const QDBusArgument &operator>>(const QDBusArgument &arg, IconPicture &picture)
{
    arg.beginStructure();
    arg >> picture.width >> picture.height >> picture.pixels;
    arg.endStructure();
    return arg;
}

static QDBusArgument &operator<<(QDBusArgument &arg, const PanelToolTip &tip)
{
    arg.beginStructure();
    arg << tip.iconName << tip.pictures << tip.title << tip.text;
    arg.endStructure();
    return arg;
}

static const QDBusArgument &operator>>(const QDBusArgument &arg, PanelToolTip &tip)
{
    arg.beginStructure();
    arg >> tip.iconName >> tip.pictures >> tip.title >> tip.text;
    arg.endStructure();
    return arg;
}

static QDBusArgument &operator<<(QDBusArgument &arg, const MenuLayout &layout)
{
    arg.beginStructure();
    arg << layout.id << layout.properties;
    // The element type is named up front so that an entry without children still sends a typed
    // empty array (av); with no element to look at, the signature could not be told otherwise.
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const QVariant &child : layout.children)
        arg << QDBusVariant(child);
    arg.endArray();
    arg.endStructure();
    return arg;
}

static const QDBusArgument &operator>>(const QDBusArgument &arg, MenuLayout &layout)
{
    arg.beginStructure();
    arg >> layout.id >> layout.properties;
    // Cleared first, so that reading into a layout already in use replaces its children instead of
    // adding to them.
    layout.children.clear();
    arg.beginArray();
    while (!arg.atEnd()) {
        QDBusVariant child;
        arg >> child;
        // The child stays as the variant delivered it. Nothing here turns it into a MenuLayout, so
        // whoever reads it has to convert it.
        layout.children << child.variant();
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

static QDBusArgument &operator<<(QDBusArgument &arg, const MenuItemProperties &item)
{
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}

static const QDBusArgument &operator>>(const QDBusArgument &arg, MenuItemProperties &item)
{
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

static QDBusArgument &operator<<(QDBusArgument &arg, const MenuItemRemovedProperties &item)
{
    arg.beginStructure();
    arg << item.id << item.names;
    arg.endStructure();
    return arg;
}

static const QDBusArgument &operator>>(const QDBusArgument &arg, MenuItemRemovedProperties &item)
{
    arg.beginStructure();
    arg >> item.id >> item.names;
    arg.endStructure();
    return arg;
}

static QDBusArgument &operator<<(QDBusArgument &arg, const MenuEvent &event)
{
    arg.beginStructure();
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}

static const QDBusArgument &operator>>(const QDBusArgument &arg, MenuEvent &event)
{
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

namespace {

// Tells QtDBus how to marshal the structures and, separately, the lists of them. It has to run
// before a panel can read a property or call a slot that uses one of these types, which is why the
// constructor calls it.
void registerTypes()
{
    // The initialiser of a function's static runs once, so further items made in the same process
    // register nothing again.
    static const bool registered = [] {
        qDBusRegisterMetaType<IconPicture>();
        qDBusRegisterMetaType<IconPictures>();
        qDBusRegisterMetaType<PanelToolTip>();
        qDBusRegisterMetaType<MenuLayout>();
        qDBusRegisterMetaType<MenuItemProperties>();
        qDBusRegisterMetaType<MenuItemPropertiesList>();
        qDBusRegisterMetaType<MenuItemRemovedProperties>();
        qDBusRegisterMetaType<MenuItemRemovedPropertiesList>();
        qDBusRegisterMetaType<MenuEvent>();
        qDBusRegisterMetaType<MenuEventList>();
        return true;
    }();
    Q_UNUSED(registered);
}

constexpr char kBus[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
// RequestName's flag "do not queue" and its answer "primary owner".
constexpr uint kDoNotQueue = 4;
constexpr uint kPrimaryOwner = 1;
constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
// The sizes panels draw items at, from a small panel to a large one.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64};
// A watcher that takes longer than this to answer is taken for none.
constexpr int kAnswerLimitMs = 5000;

// Renders the SVG once for each size in kIconSizes, so that a panel can pick a picture near its
// own size instead of scaling one. A file that cannot be read as SVG gives an empty list, which is
// then sent as an icon without pictures.
IconPictures picturesFromSvg(const QString &path)
{
    IconPictures pictures;
    QSvgRenderer svg(path);
    if (!svg.isValid())
        return pictures;
    for (const int size : kIconSizes) {
        // Painted premultiplied, the raster engine's own format: into a straight-alpha
        // image it takes a generic path that hands fills to Qt's thread pool.
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds arbitrary memory, and the SVG does not have to cover all of it; what
        // it leaves out must be transparent.
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the pixels are read, so that all painting is
            // finished by then.
            QPainter painter(&image);
            svg.render(&painter);
        }
        // The bytes can start uninitialised because the loops below write each of the size * size
        // pixels.
        IconPicture picture{size, size, QByteArray(size * size * 4, Qt::Uninitialized)};
        auto *out = reinterpret_cast<quint32 *>(picture.pixels.data());
        for (int y = 0; y < size; ++y) {
            // Rows are fetched through constScanLine, which respects the image's own row stride
            // and does not detach a copy.
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            for (int x = 0; x < size; ++x)
                out[y * size + x] = qToBigEndian(qUnpremultiply(line[x]));
        }
        // Each pixel has been made straight-alpha and big-endian by now. A half-transparent white,
        // 0x80808080 when premultiplied, becomes 0x80FFFFFF and lies in memory as the bytes 80 FF
        // FF FF, whatever the machine's own byte order.
        pictures << picture;
    }
    return pictures;
}

} // namespace

// /StatusNotifierItem: the icon, its tooltip and where its menu is.
class StatusNotifierItem::Item : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ noName)
    Q_PROPERTY(QList<IconPicture> IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ noName)
    Q_PROPERTY(QList<IconPicture> OverlayIconPixmap READ noPictures)
    Q_PROPERTY(QString AttentionIconName READ noName)
    Q_PROPERTY(QList<IconPicture> AttentionIconPixmap READ noPictures)
    Q_PROPERTY(QString AttentionMovieName READ noName)
    // Where IconName and its kind are looked up besides the icon theme: nowhere, as the
    // item sends its pictures (IconPixmap).
    Q_PROPERTY(QString IconThemePath READ noName)
    Q_PROPERTY(PanelToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
public:
    // The owner is kept as a plain pointer and not made the QObject parent: the owner already
    // holds this object through a unique_ptr, and a parent would delete it a second time.
    explicit Item(StatusNotifierItem *owner) : m_owner(owner) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return QStringLiteral("korvessa-vpn"); }
    QString title() const { return QCoreApplication::applicationName(); }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString noName() const { return {}; }
    QList<IconPicture> noPictures() const { return {}; }
    QList<IconPicture> iconPixmap() const { return m_pictures; }
    PanelToolTip toolTip() const { return m_toolTip; }
    // False tells the panel that a primary click is to call Activate; true would make it open the
    // menu instead.
    bool itemIsMenu() const { return false; }
    QDBusObjectPath menu() const { return QDBusObjectPath(QLatin1String(kMenuPath)); }

    // Written directly by setIcon() and setToolTip() of the owner, which must emit the matching
    // signal afterwards: the panel learns of a change in no other way.
    QList<IconPicture> m_pictures;
    PanelToolTip m_toolTip;

public slots:
    // The panel opens the menu itself from the Menu property.
    Q_SCRIPTABLE void ContextMenu(int, int) {}
    // The click position is dropped; the owner only learns that the icon was activated.
    Q_SCRIPTABLE void Activate(int, int) { emit m_owner->activated(); }
    Q_SCRIPTABLE void SecondaryActivate(int, int) {}
    Q_SCRIPTABLE void Scroll(int, const QString &) {}

signals:
    // These carry no content, except for NewStatus: a panel that hears one reads the property
    // concerned again. Q_SCRIPTABLE matters here and on the slots, since show() exports scriptable
    // members only.
    Q_SCRIPTABLE void NewTitle();
    Q_SCRIPTABLE void NewIcon();
    Q_SCRIPTABLE void NewAttentionIcon();
    Q_SCRIPTABLE void NewOverlayIcon();
    Q_SCRIPTABLE void NewToolTip();
    Q_SCRIPTABLE void NewStatus(const QString &status);

private:
    StatusNotifierItem *m_owner;
};

// /MenuBar: the menu, entries under the root (id 0) and submenus under some of them.
class StatusNotifierItem::Menu : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit Menu(StatusNotifierItem *owner) : m_owner(owner) {}

    uint version() const { return 3; }
    QString textDirection() const { return QStringLiteral("ltr"); }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

    // Replaces the whole menu. An equal list is ignored, so a caller may pass the menu on each
    // refresh without making the panel rebuild it.
    void setEntries(const QList<PanelMenuEntry> &entries)
    {
        if (entries == m_entries)
            return;
        m_entries = entries;
        // The revision is raised before the signal goes out, so a GetLayout that follows returns
        // the number announced: the first change takes it from 1 to 2. Parent 0 says that the
        // layout is to be read again from the root.
        emit LayoutUpdated(++m_revision, 0);
    }

public slots:
    // Returns the revision and, through the reference, which QtDBus sends as a second output
    // value, the layout under parentId. A depth of 0 gives the entry alone, 1 adds its direct
    // children, and 2 or more or a negative depth gives both levels of the menu. An unknown
    // parentId comes back with no properties and no children.
    Q_SCRIPTABLE uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, MenuLayout &layout)
    {
        Q_UNUSED(propertyNames);
        layout = MenuLayout{parentId, properties(parentId), {}};
        if (recursionDepth == 0)
            return m_revision;
        if (parentId == 0) {
            for (int index = 0; index < m_entries.size(); ++index) {
                MenuLayout entry{index + 1, properties(index + 1), {}};
                if (recursionDepth < 0 || recursionDepth > 1)
                    entry.children = childLayouts(index);
                layout.children << QVariant::fromValue(entry);
            }
        } else if (parentId >= 1 && parentId <= m_entries.size()) {
            layout.children = childLayouts(parentId - 1);
        }
        return m_revision;
    }

    // An empty list of names asks for all properties. An id that is not in the menu still gets an
    // item in the answer, with an empty map.
    Q_SCRIPTABLE QList<MenuItemProperties> GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
    {
        QList<MenuItemProperties> items;
        for (const int id : ids) {
            QVariantMap all = properties(id);
            if (!propertyNames.isEmpty())
                for (auto it = all.begin(); it != all.end();)
                    it = propertyNames.contains(it.key()) ? std::next(it) : all.erase(it);
            items << MenuItemProperties{id, all};
        }
        return items;
    }

    Q_SCRIPTABLE QDBusVariant GetProperty(int id, const QString &name)
    {
        const QVariant value = properties(id).value(name);
        // sendErrorReply() answers the call itself, and QtDBus then drops the returned value. That
        // value still has to be a valid variant, hence the empty string.
        if (!value.isValid())
            sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no property %1 on entry %2").arg(name).arg(id));
        return QDBusVariant(value.isValid() ? value : QVariant(QString()));
    }

    Q_SCRIPTABLE void Event(int id, const QString &eventId, const QDBusVariant &, uint)
    {
        if (eventId == QLatin1String("clicked")) {
            const Place place = placeOf(id);
            // The panel may act on a layout that has been replaced since, so the entry is checked
            // as it stands now. Separators and entries that open a submenu cannot be clicked. The
            // root has no place and ends here too.
            if (!place.entry || !place.entry->enabled || !place.entry->visible || place.entry->separator || !place.entry->children.empty())
                return;
            if (place.child < 0)
                emit m_owner->menuEntryClicked(place.index);
            else if (m_entries.at(place.index).enabled && m_entries.at(place.index).visible)
                emit m_owner->submenuEntryClicked(place.index, place.child);
        } else if (eventId == QLatin1String("opened") && id == 0) {
            opening();
        }
    }

    // Handles the events in order and returns the ids it does not know. The root, id 0, is let
    // through on its own because placeOf() finds no entry for it. Each id is looked up just before
    // its event, so a menu replaced by an earlier event's handler is taken into account.
    Q_SCRIPTABLE QList<int> EventGroup(const QList<MenuEvent> &events)
    {
        QList<int> unknown;
        for (const MenuEvent &event : events) {
            if (event.id != 0 && !placeOf(event.id).entry)
                unknown << event.id;
            else
                Event(event.id, event.eventId, event.data, event.timestamp);
        }
        return unknown;
    }

    Q_SCRIPTABLE bool AboutToShow(int id)
    {
        if (id == 0)
            opening();
        // What changes while it opens comes as LayoutUpdated.
        return false;
    }

    // The returned list, of ids whose layout must be read again, stays empty for the reason given
    // in AboutToShow. Unknown ids go into idErrors, the second output value.
    Q_SCRIPTABLE QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
    {
        for (const int id : ids) {
            if (id != 0 && !placeOf(id).entry)
                idErrors << id;
            else if (id == 0)
                opening();
        }
        return {};
    }

signals:
    Q_SCRIPTABLE void ItemsPropertiesUpdated(const QList<MenuItemProperties> &updated, const QList<MenuItemRemovedProperties> &removed);
    Q_SCRIPTABLE void LayoutUpdated(uint revision, int parent);
    Q_SCRIPTABLE void ItemActivationRequested(int id, uint timestamp);

private:
    // Panels announce an opening menu with AboutToShow, an "opened" event or both: it is
    // told once.
    void opening()
    {
        // The second counts from the last opening that was passed on, not from the last
        // announcement. With announcements at 0, 600 and 1100 ms, the first and the third are
        // told.
        if (m_lastOpening.isValid() && m_lastOpening.elapsed() < 1000)
            return;
        m_lastOpening.start();
        emit m_owner->menuAboutToShow();
    }

    // Where an id is: entry index + 1 at the top; (index + 1) * kChildIds + child + 1 in
    // the submenu of the entry at index.
    static constexpr int kChildIds = 1000;
    // The pointer leads into m_entries and is good only until setEntries() replaces the list. A
    // child of -1 means an entry of the top level; a null entry means that the id is not in the
    // menu.
    struct Place {
        const PanelMenuEntry *entry = nullptr;
        int index = -1;
        int child = -1;
    };
    // Turns an id back into its position. With kChildIds at 1000, id 2 is the second top entry,
    // and id 2003 gives index 1 and child 2, the third entry of that one's submenu. Id 2000 gives
    // child -1 and is refused. The two ranges stay apart as long as the top level and each submenu
    // have fewer than 1000 entries.
    Place placeOf(int id) const
    {
        if (id >= 1 && id <= m_entries.size())
            return {&m_entries.at(id - 1), id - 1, -1};
        const int index = id / kChildIds - 1;
        const int child = id % kChildIds - 1;
        if (id < kChildIds || index >= m_entries.size() || child < 0 || size_t(child) >= m_entries.at(index).children.size())
            return {};
        return {&m_entries.at(index).children.at(size_t(child)), index, child};
    }

    // Builds the ids that placeOf() takes apart, so the two formulas must change together. The
    // children are given no children of their own: the menu has two levels.
    QVariantList childLayouts(int index) const
    {
        QVariantList children;
        for (int child = 0; size_t(child) < m_entries.at(index).children.size(); ++child) {
            const int id = (index + 1) * kChildIds + child + 1;
            children << QVariant::fromValue(MenuLayout{id, properties(id), {}});
        }
        return children;
    }

    QVariantMap properties(int id) const
    {
        // The root has no PanelMenuEntry behind it; it is only said to have children to display.
        if (id == 0)
            return {{QStringLiteral("children-display"), QStringLiteral("submenu")}};
        const PanelMenuEntry *found = placeOf(id).entry;
        if (!found)
            return {};
        const PanelMenuEntry &entry = *found;
        if (entry.separator)
            return {{QStringLiteral("type"), QStringLiteral("separator")}, {QStringLiteral("visible"), entry.visible}};
        QVariantMap map{
            {QStringLiteral("label"), entry.label}, {QStringLiteral("enabled"), entry.enabled}, {QStringLiteral("visible"), entry.visible}};
        // An entry without a checked value is a plain one. A value of false still makes it a
        // checkmark entry, shown unticked.
        if (entry.checked) {
            map.insert(QStringLiteral("toggle-type"), QStringLiteral("checkmark"));
            map.insert(QStringLiteral("toggle-state"), *entry.checked ? 1 : 0);
        }
        if (!entry.children.empty())
            map.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
        return map;
    }

    StatusNotifierItem *m_owner;
    QList<PanelMenuEntry> m_entries;
    uint m_revision = 1;
    QElapsedTimer m_lastOpening;
};

StatusNotifierItem::StatusNotifierItem(QObject *parent)
    : QObject(parent), m_item(std::make_unique<Item>(this)), m_menu(std::make_unique<Menu>(this))
{
    registerTypes();
    static int instances = 0;
    // The process id keeps two running clients apart and the counter two items within one process:
    // the first item of process 4321 is named org.kde.StatusNotifierItem-4321-1.
    m_serviceName = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++instances);
}

StatusNotifierItem::~StatusNotifierItem()
{
    if (!m_shown)
        return;
    // The panel drops the item when its name goes.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.unregisterObject(QLatin1String(kItemPath));
    bus.unregisterObject(QLatin1String(kMenuPath));
    // The release is sent without waiting for an answer, and only if the name was obtained. The
    // connection is shared by the whole process and may outlive the item, so the name would not go
    // by itself.
    if (m_named) {
        QDBusMessage release = QDBusMessage::createMethodCall(QLatin1String(kBus), QLatin1String(kBusPath), QLatin1String(kBus),
                                                              QStringLiteral("ReleaseName"));
        release << m_serviceName;
        bus.asyncCall(release);
    }
}

void StatusNotifierItem::setIcon(const QString &svgPath)
{
    // Stored before the signal, since the panel answers NewIcon by reading the pictures. Both
    // objects exist from construction on, so the setters may also be called before show().
    m_item->m_pictures = picturesFromSvg(svgPath);
    emit m_item->NewIcon();
}

void StatusNotifierItem::setToolTip(const QString &title, const QString &text)
{
    m_item->m_toolTip = PanelToolTip{QString(), {}, title, text};
    emit m_item->NewToolTip();
}

void StatusNotifierItem::setMenu(const QList<PanelMenuEntry> &entries)
{
    m_menu->setEntries(entries);
}

// True means that the objects are exported, not that a panel shows them: that is told later by
// panelChanged. Once it has succeeded, further calls do nothing.
bool StatusNotifierItem::show()
{
    if (m_shown)
        return true;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const auto exported =
        QDBusConnection::ExportAllProperties | QDBusConnection::ExportScriptableSlots | QDBusConnection::ExportScriptableSignals;
    if (!bus.registerObject(QLatin1String(kItemPath), m_item.get(), exported)
        || !bus.registerObject(QLatin1String(kMenuPath), m_menu.get(), exported)) {
        // Takes back the first object when only the second failed. As m_shown is still false, a
        // later call can try again from the start.
        bus.unregisterObject(QLatin1String(kItemPath));
        qCWarning(lcDesktop) << "the panel icon could not be offered on the session bus";
        return false;
    }
    m_shown = true;
    // The item's own name, asked for without waiting; the watcher hears of the item once
    // the name is the client's.
    QDBusMessage request =
        QDBusMessage::createMethodCall(QLatin1String(kBus), QLatin1String(kBusPath), QLatin1String(kBus), QStringLiteral("RequestName"));
    request << m_serviceName << kDoNotQueue;
    auto *named = new QDBusPendingCallWatcher(bus.asyncCall(request, kAnswerLimitMs), this);
    connect(named, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        // Any answer but primary owner counts as failure, an error or a timeout included. m_named
        // then stays false, which keeps registerWithPanel() from registering a name that is not
        // the client's.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().value(0).toUInt() != kPrimaryOwner) {
            qCWarning(lcDesktop).noquote() << "the panel icon's name" << m_serviceName << "could not be had on the session bus";
            setInPanel(false);
            return;
        }
        m_named = true;
        registerWithPanel();
    });
    // For the whole run: a panel that starts after the client, and one that restarts
    // (which has forgotten its items), get the item when their watcher comes.
    auto *watcher = new QDBusServiceWatcher(QLatin1String(kWatcher), bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this](const QString &, const QString &, const QString &newOwner) {
        // Runs for a new owner as well as for none: a watcher that took over knows nothing of this
        // item. It has to come before the registration, which notes the generation that
        // watcherGone() raises. If the name is not there yet, registerWithPanel() returns at once
        // and the reply to RequestName registers the item later.
        watcherGone();
        if (!newOwner.isEmpty())
            registerWithPanel();
    });
    // A panel may come and go while its watcher stays (Xfce's panel with a watcher of
    // another program's, KDE's kded).
    for (const char *name : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"})
        bus.connect(QLatin1String(kWatcher), QLatin1String(kWatcherPath), QLatin1String(kWatcher), QLatin1String(name), this,
                    SLOT(askWhetherAPanelIsThere()));
    return true;
}

void StatusNotifierItem::setInPanel(bool inPanel)
{
    // The first answer is passed on even if it is false and changes nothing, because it turns "not
    // known yet" into "known". After that only a real change is told: false, false, true emits for
    // the first and the third.
    const bool wasKnown = std::exchange(m_panelKnown, true);
    if (std::exchange(m_inPanel, inPanel) == inPanel && wasKnown)
        return;
    qCDebug(lcDesktop) << (inPanel ? "the panel shows the icon" : "no panel shows the icon");
    emit panelChanged(inPanel);
}

void StatusNotifierItem::watcherGone()
{
    // Replies still under way carry the old number and are ignored when they arrive, so a late
    // answer from the former watcher cannot mark the item as registered with the new one.
    ++m_watcherGeneration;
    m_registered = false;
    setInPanel(false);
}

void StatusNotifierItem::registerWithPanel()
{
    if (!m_named)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kWatcher), QLatin1String(kWatcherPath), QLatin1String(kWatcher),
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_serviceName;
    // Captured by value when the call is sent, to be compared with the current number when the
    // reply comes.
    const quint64 generation = m_watcherGeneration;
    auto *answer = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, kAnswerLimitMs), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (generation != m_watcherGeneration)
            return;
        if (call->isError()) {
            // No watcher (yet): the client is the window alone until one comes.
            setInPanel(false);
            return;
        }
        m_registered = true;
        askWhetherAPanelIsThere();
    });
}

void StatusNotifierItem::askWhetherAPanelIsThere()
{
    // A watcher that has not accepted the item has nothing to show, even with a panel present; the
    // reply to the registration asks again.
    if (!m_registered)
        return;
    QDBusMessage get = QDBusMessage::createMethodCall(QLatin1String(kWatcher), QLatin1String(kWatcherPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QLatin1String(kWatcher) << QStringLiteral("IsStatusNotifierHostRegistered");
    // The same guard as for the registration: the answer counts only for the watcher that was
    // asked.
    const quint64 generation = m_watcherGeneration;
    auto *answer = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(get, kAnswerLimitMs), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, generation](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        if (generation != m_watcherGeneration)
            return;
        const QDBusMessage reply = call->reply();
        // Properties.Get wraps its result in a variant, which is unwrapped before the bool is
        // read. An error, a timeout or an empty reply counts as no panel.
        setInPanel(reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
                   && reply.arguments().first().value<QDBusVariant>().variant().toBool());
    });
}

#include "status_notifier_item.moc"
