#include "app/backend_config.h"
#include "app/dev_session.h"
#include "test_support.h"
#include "ui/navigator.h"
#include "ui_harness.h"

#include <QAbstractItemModel>
#include <QAccessible>
#include <QtTest>

// The location list with more locations than fit, in the real window, signed in at
// korvessa-devbackend: rows that scroll out show other locations as they scroll in, and
// the keyboard stays with the location it was on, not with the row.
class TestLocationList : public QObject {
    Q_OBJECT

    devbackend::DevBackend m_backend;
    std::unique_ptr<host::HostWindow> m_host;

    QQuickWindow *window() const { return m_host->window(); }
    QQuickItem *item(const char *name) const { return ui::findItem(window(), QString::fromLatin1(name)); }
    QQuickItem *list() const { return item("locationList"); }
    QQuickItem *focused() const { return window()->activeFocusItem(); }
    void press(int key) { QTest::keyClick(window(), Qt::Key(key)); }
    bool isRow(const QQuickItem *i) const { return i && i->objectName().startsWith(QLatin1String("locationRow")); }

    // The rows the list shows now, wholly or in part.
    QList<QQuickItem *> rowsInView() const
    {
        QList<QQuickItem *> rows;
        const qreal top = list()->property("contentY").toReal(), bottom = top + list()->height();
        for (QQuickItem *row : list()->property("contentItem").value<QQuickItem *>()->childItems())
            if (isRow(row) && row->isVisible() && row->y() + row->height() > top && row->y() < bottom)
                rows << row;
        return rows;
    }
    // Scrolls the list until y is its top, and lets it lay its rows out.
    void scrollTo(qreal y)
    {
        list()->setProperty("contentY", y);
        QTRY_VERIFY(!rowsInView().isEmpty());
        QTest::qWait(50);
    }
    // Each row in view shows the location of its index: its name, its flag and the name
    // it is read by.
    void verifyRowsShowTheirOwnLocations()
    {
        const auto *rows = qobject_cast<QAbstractItemModel *>(list()->property("model").value<QObject *>());
        QVERIFY(rows);
        const int nameRole = rows->roleNames().key("name"), iconRole = rows->roleNames().key("icon");
        for (QQuickItem *row : rowsInView()) {
            const QModelIndex at = rows->index(row->property("index").toInt(), 0);
            const QString name = at.data(nameRole).toString();
            QVERIFY(!name.isEmpty());
            QCOMPARE(row->property("name").toString(), name);
            QCOMPARE(ui::findItem(row, QStringLiteral("rowFlag"))->property("source").toString(), at.data(iconRole).toString());
            QCOMPARE(QAccessible::queryAccessibleInterface(row)->text(QAccessible::Name), name);
        }
    }

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    void initTestCase()
    {
        useClientIdentity();
        m_backend.setCountryCount(80);
        QVERIFY(m_backend.listen());
        const QString base = m_backend.baseUrl().toString();
        useServicesForClient(base, base, base);
        QVERIFY(storeSignedInSession(m_backend));
        m_host = ui::startClient();
        QVERIFY(m_host);
        QTRY_COMPARE_WITH_TIMEOUT(ui::rootScreen(window()), QStringLiteral("homeScreen"), 8000);
        QTRY_VERIFY_WITH_TIMEOUT(!item("locationName")->property("text").toString().isEmpty(), 5000);
        ui::tap(item("locationButton"));
        QTRY_VERIFY(item("locationRow3"));
        QTRY_VERIFY(!item("pageStack")->property("busy").toBool());
    }

    void cleanupTestCase() { m_host.reset(); }

    // Down the list a screen at a time to its end and back: every row shows its own
    // location on the way.
    void scrolledRowsShowTheirLocations()
    {
        const qreal end = list()->property("contentHeight").toReal() - list()->height();
        QVERIFY(end > 4 * list()->height()); // far more rows than the list keeps
        QList<qreal> stops;
        for (qreal y = 0; y < end; y += list()->height())
            stops << y;
        stops << end;
        for (qsizetype i = stops.size() - 2; i >= 0; --i)
            stops << stops.at(i);
        for (const qreal y : stops) {
            scrollTo(y);
            verifyRowsShowTheirOwnLocations();
        }
    }

    // The second row has the keyboard and scrolls out: no row scrolled in shows the
    // keyboard's ring or takes Space, and when the second location is in view again its
    // row has the keyboard back, and Space picks that location.
    void keyboardStaysWithItsLocation()
    {
        scrollTo(0);
        ui::findItem(window(), QStringLiteral("backButton"))->forceActiveFocus();
        press(Qt::Key_Tab);
        press(Qt::Key_Tab);
        QCOMPARE(focused()->objectName(), QStringLiteral("locationRow1"));
        const QString second = focused()->property("name").toString();

        for (const qreal y : {list()->property("contentHeight").toReal() - list()->height(), list()->height() * 3}) {
            scrollTo(y);
            QVERIFY2(!isRow(focused()), qPrintable(focused()->objectName()));
            for (QQuickItem *row : rowsInView())
                QVERIFY2(!ui::findItem(row, QStringLiteral("focusMark"))->isVisible(), qPrintable(row->objectName()));
            press(Qt::Key_Space);
            QTest::qWait(100);
            QCOMPARE(Navigator::shared().currentRouteName(), QStringLiteral("/ServerSelectionScreen"));
        }

        scrollTo(0);
        const qreal back = list()->property("contentY").toReal();
        QTRY_COMPARE(focused()->objectName(), QStringLiteral("locationRow1"));
        QCOMPARE(focused()->property("name").toString(), second);
        QVERIFY(ui::findItem(focused(), QStringLiteral("focusMark"))->isVisible());
        QCOMPARE(list()->property("contentY").toReal(), back); // taking it back moved nothing
        press(Qt::Key_Space);
        QTRY_COMPARE(Navigator::shared().depth(), 1);
        QTRY_COMPARE(item("locationName")->property("text").toString(), second);
    }
};

QTEST_MAIN(TestLocationList)
#include "tst_location_list.moc"
