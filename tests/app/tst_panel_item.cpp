// The panel item as panels speak to it over the session bus: its menu's layout and
// properties, which clicks reach the program, and the menu opening. The item and the
// "panel" share this process, so every call here waits with the event loop running.
#include "desktop/status_notifier_item.h"
#include "e2e/desktop_standins.h"
#include "private_session_bus.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// One event of an EventGroup call, (isvu), as a panel sends it.
struct ClickEvent {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
// Lets a QVariant hold the type. Sending it over D-Bus also needs the registration done before the
// group call below.
Q_DECLARE_METATYPE(ClickEvent)

QDBusArgument &operator<<(QDBusArgument &arg, const ClickEvent &event)
{
    // The order of the fields makes the signature: int, string, variant and unsigned int give
    // (isvu).
    arg.beginStructure();
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}

// The tests only send events, but registering a type with Qt D-Bus takes both operators.
const QDBusArgument &operator>>(const QDBusArgument &arg, ClickEvent &event)
{
    arg.beginStructure();
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

// One item serves all the tests, so a test that changes its menu puts the usual one back before it
// ends. Members are destroyed in reverse order: the item goes first, then the panel, then the bus
// they speak over.
class TestPanelItem : public QObject {
    Q_OBJECT

    PrivateSessionBus m_bus;
    StatusNotifierWatcher m_panel;
    std::unique_ptr<StatusNotifierItem> m_item;

    // Positions in menu(), which are also what the program hears on a click. Over the bus the ids
    // are one higher, as 0 is the root: disabled is position 2 and id 3.
    enum Entry { plain, hidden, disabled, separator, checkBox };

    // One entry of each kind, in the order of Entry.
    static QList<PanelMenuEntry> menu()
    {
        PanelMenuEntry separatorEntry;
        separatorEntry.separator = true;
        // The values after a label are enabled, then visible. The last value of the check box
        // makes it a ticked one, read back below as toggle-state 1.
        return {{QStringLiteral("Plain")},
                {QStringLiteral("Hidden"), true, false},
                {QStringLiteral("Disabled"), false},
                separatorEntry,
                {QStringLiteral("Check box"), true, true, false, true}};
    }

    QDBusMessage ask(const QString &method, const QVariantList &arguments)
    {
        // The address is the one the item registered with the panel, so this works only after
        // initTestCase has seen it arrive. With no item, value(0) gives an empty string instead of
        // reading past the list.
        QDBusMessage call = QDBusMessage::createMethodCall(m_panel.items.value(0), QStringLiteral("/MenuBar"),
                                                           QStringLiteral("com.canonical.dbusmenu"), method);
        call.setArguments(arguments);
        QDBusPendingCall pending = m_bus.connection().asyncCall(call, 5000);
        // Waits longer than the call's own 5000 ms, so that a call nobody answers ends as an error
        // reply and not as one still pending.
        QTest::qWaitFor([&] { return pending.isFinished(); }, 6000);
        return pending.reply();
    }

    // The menu's entries under the root, by id.
    QMap<int, QVariantMap> layout()
    {
        // Parent 0 is the root, depth -1 means all levels, and the empty list of names asks for
        // every property.
        const QDBusMessage answer = ask(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        QMap<int, QVariantMap> entries;
        // A failed call gives an empty map, so the size checks in the tests fail before anything
        // is decoded.
        if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().size() != 2)
            return entries;
        QList<PanelItem::MenuEntry> read;
        PanelItem::readLayout(answer.arguments().at(1).value<QDBusArgument>(), read);
        // The layout is read into one flat list that includes the root, which is no entry and is
        // skipped. Children of submenus do count.
        for (const PanelItem::MenuEntry &entry : read)
            if (entry.id != 0)
                entries.insert(entry.id, entry.properties);
        return entries;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_bus.start());
        QVERIFY(m_panel.serve(m_bus.connection()));
        // Set before the item is made: the item is handed no connection, so the environment is
        // what leads it to the private bus rather than the desktop's own.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_bus.address().toUtf8());
        m_item = std::make_unique<StatusNotifierItem>();
        m_item->setMenu(menu());
        m_item->show();
        // Registration runs through the event loop; until it's done there is no address for ask()
        // to call.
        QTRY_COMPARE(m_panel.items.size(), 1);
    }

    void entriesAsThePanelReadsThem()
    {
        const QMap<int, QVariantMap> entries = layout();
        // The hidden entry is sent too, marked as not visible, so the ids of those after it don't
        // shift.
        QCOMPARE(entries.size(), 5);
        QCOMPARE(entries.value(plain + 1).value(QStringLiteral("label")).toString(), QStringLiteral("Plain"));
        // A plain entry has no toggle at all, which differs from a check box that is off.
        QVERIFY(!entries.value(plain + 1).contains(QStringLiteral("toggle-type")));
        QCOMPARE(entries.value(hidden + 1).value(QStringLiteral("visible")).toBool(), false);
        QCOMPARE(entries.value(disabled + 1).value(QStringLiteral("enabled")).toBool(), false);
        QCOMPARE(entries.value(separator + 1).value(QStringLiteral("type")).toString(), QStringLiteral("separator"));
        QCOMPARE(entries.value(checkBox + 1).value(QStringLiteral("toggle-type")).toString(), QStringLiteral("checkmark"));
        QCOMPARE(entries.value(checkBox + 1).value(QStringLiteral("toggle-state")).toInt(), 1);
    }

    void aChangedMenuIsAnnounced()
    {
        QDBusMessage before = ask(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        // The first value of a GetLayout answer is the revision, by which a panel can tell that
        // the layout it holds is old.
        const uint revision = before.arguments().value(0).toUInt();
        m_item->setMenu({{QStringLiteral("Only one")}});
        QDBusMessage after = ask(QStringLiteral("GetLayout"), {0, -1, QStringList()});
        QVERIFY(after.arguments().value(0).toUInt() > revision);
        QCOMPARE(layout().size(), 1);
        m_item->setMenu(menu());
    }

    void onlyWhatCanBeClickedReachesTheProgram_data()
    {
        QTest::addColumn<int>("entry");
        QTest::addColumn<bool>("asGroup");
        QTest::addColumn<bool>("heard");
        QTest::newRow("an entry") << int(plain) << false << true;
        QTest::newRow("an entry, in a group of events") << int(plain) << true << true;
        QTest::newRow("a check box") << int(checkBox) << false << true;
        QTest::newRow("a hidden entry") << int(hidden) << false << false;
        QTest::newRow("a disabled entry") << int(disabled) << false << false;
        // Sent as a group, so that refusing a click is tested on that path as well.
        QTest::newRow("a separator") << int(separator) << true << false;
    }

    void onlyWhatCanBeClickedReachesTheProgram()
    {
        QFETCH(int, entry);
        QFETCH(bool, asGroup);
        QFETCH(bool, heard);
        QSignalSpy clicked(m_item.get(), &StatusNotifierItem::menuEntryClicked);
        // The event's data must be a variant with something in it, as D-Bus can't carry an empty
        // QVariant; the 0 is only a filler.
        const QDBusVariant noData(QVariant(0));
        QDBusMessage answer;
        if (asGroup) {
            // The element type comes before the list, whose signature is built from it.
            // Registering again for a later row does no harm.
            qDBusRegisterMetaType<ClickEvent>();
            qDBusRegisterMetaType<QList<ClickEvent>>();
            const QList<ClickEvent> group{{entry + 1, QStringLiteral("clicked"), noData, 0u}};
            answer = ask(QStringLiteral("EventGroup"), {QVariant::fromValue(group)});
        } else {
            answer = ask(QStringLiteral("Event"), {entry + 1, QStringLiteral("clicked"), QVariant::fromValue(noData), 0u});
        }
        // A click that is ignored still gets a normal reply, not an error.
        QVERIFY2(answer.type() == QDBusMessage::ReplyMessage, qPrintable(answer.errorMessage()));
        QCOMPARE(clicked.size(), heard ? 1 : 0);
        // The id is turned back into a position: the check box is clicked as 5 and heard as 4.
        if (heard)
            QCOMPARE(clicked.first().first().toInt(), entry);
    }

    // A submenu: its entry says so, its children come in the layout under it with ids of
    // their own, and a click on a child reaches the program as the child of its entry,
    // unless the entry itself is greyed.
    void submenuClicks_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("index"); // -1: nothing heard
        QTest::addColumn<int>("child");
        // "Apps" is entry 0 of the menu and "Second" is child 1 within it.
        QTest::newRow("a child") << "Second" << 0 << 1;
        QTest::newRow("the submenu's own entry") << "Apps" << -1 << -1;
        QTest::newRow("a child of a greyed entry") << "Third" << -1 << -1;
    }
    void submenuClicks()
    {
        QFETCH(QString, label);
        QFETCH(int, index);
        QFETCH(int, child);
        const auto entry = [](const QString &text, bool enabled = true) {
            PanelMenuEntry e;
            e.label = text;
            e.enabled = enabled;
            return e;
        };
        PanelMenuEntry apps = entry(QStringLiteral("Apps"));
        apps.children = {entry(QStringLiteral("First")), entry(QStringLiteral("Second"))};
        PanelMenuEntry greyed = entry(QStringLiteral("Greyed"), false);
        greyed.children = {entry(QStringLiteral("Third"))};
        m_item->setMenu({apps, greyed});
        // A failing check returns from the test early; the guard puts the usual menu back even
        // then.
        const auto restore = qScopeGuard([this] { m_item->setMenu(menu()); });

        QMap<QString, int> ids;
        const QMap<int, QVariantMap> entries = layout();
        // The ids are looked up by label, so the test doesn't depend on how the item numbers
        // children.
        for (auto it = entries.begin(); it != entries.end(); ++it)
            ids.insert(it.value().value(QStringLiteral("label")).toString(), it.key());
        // Apps, First, Second, Greyed and Third. layout() is keyed by id, so two entries sharing
        // one would make this fewer than five.
        QCOMPARE(ids.size(), 5);
        QCOMPARE(entries.value(ids.value(QStringLiteral("Apps"))).value(QStringLiteral("children-display")).toString(),
                 QStringLiteral("submenu"));
        QVERIFY(!entries.value(ids.value(QStringLiteral("First"))).contains(QStringLiteral("children-display")));
        // Asked for the submenu alone, as panels that open it later do.
        const QDBusMessage sub = ask(QStringLiteral("GetLayout"), {ids.value(QStringLiteral("Apps")), 1, QStringList()});
        QList<PanelItem::MenuEntry> read;
        PanelItem::readLayout(sub.arguments().value(1).value<QDBusArgument>(), read);
        // The entry asked for comes first, followed by its two children, so "Second" is at 2.
        QCOMPARE(read.size(), 3);
        QCOMPARE(read.at(2).label(), QStringLiteral("Second"));

        QSignalSpy clicked(m_item.get(), &StatusNotifierItem::submenuEntryClicked);
        // Listens on the other signal too: a click in a submenu must not also be heard as a click
        // on a top entry.
        QSignalSpy plainClicked(m_item.get(), &StatusNotifierItem::menuEntryClicked);
        const QDBusVariant noData(QVariant(0));
        QCOMPARE(ask(QStringLiteral("Event"), {ids.value(label), QStringLiteral("clicked"), QVariant::fromValue(noData), 0u}).type(),
                 QDBusMessage::ReplyMessage);
        QCOMPARE(plainClicked.size(), 0);
        QCOMPARE(clicked.size(), index < 0 ? 0 : 1);
        if (index >= 0)
            QCOMPARE(clicked.first(), (QVariantList{index, child}));
    }

    // Panels announce it with AboutToShow, an "opened" event or both: the program hears
    // of it once (each time it fetches fresh figures).
    void openingTheMenuIsHeardOnce()
    {
        QSignalSpy opening(m_item.get(), &StatusNotifierItem::menuAboutToShow);
        // Id 0 is the root, so this says that the whole menu has opened.
        ask(QStringLiteral("Event"), {0, QStringLiteral("opened"), QVariant::fromValue(QDBusVariant(QVariant(0))), 0u});
        QCOMPARE(opening.size(), 1);
        QCOMPARE(ask(QStringLiteral("AboutToShow"), {0}).type(), QDBusMessage::ReplyMessage);
        // AboutToShow is answered, but the count stays at 1 because the event before it already
        // told the program.
        QCOMPARE(opening.size(), 1);
    }

    void anUnknownPropertyIsAnError()
    {
        QCOMPARE(
            ask(QStringLiteral("GetProperty"), {plain + 1, QStringLiteral("label")}).arguments().value(0).value<QDBusVariant>().variant(),
            QVariant(QStringLiteral("Plain")));
        QCOMPARE(ask(QStringLiteral("GetProperty"), {plain + 1, QStringLiteral("no-such")}).type(), QDBusMessage::ErrorMessage);
    }

    // Panels take the pictures as straight (not premultiplied) ARGB: a half-transparent red
    // stays full red at half alpha.
    void iconPicturesCarryStraightAlpha()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("half_red.svg"));
        QFile svg(path);
        QVERIFY(svg.open(QIODevice::WriteOnly));
        svg.write("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 8 8'>"
                  "<rect width='8' height='8' fill='#ff0000' fill-opacity='0.5'/></svg>");
        // Closed before setIcon, so the whole picture is in the file when the item reads it.
        svg.close();
        m_item->setIcon(path);

        // Built by hand because ask() addresses the menu's object, while the icon is a property of
        // the item's own object.
        QDBusMessage call = QDBusMessage::createMethodCall(m_panel.items.value(0), QStringLiteral("/StatusNotifierItem"),
                                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        call << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("IconPixmap");
        QDBusPendingCall pending = m_bus.connection().asyncCall(call, 5000);
        QTest::qWaitFor([&] { return pending.isFinished(); }, 6000);
        const QDBusMessage answer = pending.reply();
        QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
        const QImage picture =
            PanelItem::largestPicture(answer.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>());
        QCOMPARE(picture.size(), QSize(64, 64));
        const QRgb middle = picture.pixel(32, 32);
        // Half of 255 is 127.5, which may be rounded either way, hence the tolerance of 1.
        // Premultiplied colour would show in the red below, as about 128 instead of 255.
        QVERIFY2(qAbs(qAlpha(middle) - 128) <= 1, qPrintable(QString::number(middle, 16)));
        QCOMPARE(qRed(middle), 255);
        QCOMPARE(qGreen(middle), 0);
        QCOMPARE(qBlue(middle), 0);
    }

    void groupPropertiesGiveWhatIsAskedFor()
    {
        const QDBusMessage answer = ask(QStringLiteral("GetGroupProperties"),
                                        {QVariant::fromValue(QList<int>{plain + 1, checkBox + 1}), QStringList{QStringLiteral("label")}});
        QCOMPARE(answer.type(), QDBusMessage::ReplyMessage);
        // It has to be const: on a QDBusArgument that isn't, beginStructure() is the overload that
        // writes.
        const QDBusArgument items = answer.arguments().value(0).value<QDBusArgument>();
        QStringList labels;
        items.beginArray();
        while (!items.atEnd()) {
            int id = 0;
            QVariantMap properties;
            items.beginStructure();
            items >> id >> properties;
            items.endStructure();
            // The check box has toggle properties as well, so finding the label alone shows that
            // the list of names was heeded.
            QCOMPARE(properties.keys(), QStringList{QStringLiteral("label")});
            labels << properties.value(QStringLiteral("label")).toString();
        }
        items.endArray();
        QCOMPARE(labels, (QStringList{QStringLiteral("Plain"), QStringLiteral("Check box")}));
    }
};

QTEST_MAIN(TestPanelItem)
#include "tst_panel_item.moc"
