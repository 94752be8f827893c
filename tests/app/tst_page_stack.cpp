// The page stack the screens move in: what is visible, what is destroyed and whether it
// is busy once pushes, pops and replaces (also ones that cut into a running move) are over.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Drives the QML PageStack from C++ through its meta-object, without a window. Each test gets a
// new engine and a new, empty stack, so depths count from 0.
class TestPageStack : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    // Has to outlive the stack created from it; cleanup() keeps that order.
    std::unique_ptr<QQmlEngine> m_engine;
    QQuickItem *m_stack = nullptr;
    QUrl m_page;

    // The stack's functions take and give what their annotations say.
    QQuickItem *move(const char *method, const QString &name, bool animated)
    {
        QQuickItem *page = nullptr;
        const QVariant properties = QVariantMap{{QStringLiteral("objectName"), name}};
        // The call is resolved at run time by name and argument types. If a QML signature changes,
        // this still compiles but returns false, and page stays null.
        const bool invoked = QMetaObject::invokeMethod(m_stack, method, Q_RETURN_ARG(QQuickItem *, page), Q_ARG(QUrl, m_page),
                                                       Q_ARG(QVariant, properties), Q_ARG(bool, animated));
        if (!invoked)
            qWarning() << "PageStack has no" << method;
        return page;
    }
    QQuickItem *push(const QString &name, bool animated) { return move("push", name, animated); }
    QQuickItem *replaceAll(const QString &name, bool animated) { return move("replaceAll", name, animated); }
    // A failing QVERIFY returns from this helper only; the test is marked failed but its body goes
    // on.
    void pop() { QVERIFY(QMetaObject::invokeMethod(m_stack, "pop")); }
    static void animatedOrAtOnce()
    {
        QTest::addColumn<bool>("animated");
        QTest::newRow("animated") << true;
        QTest::newRow("at once") << false;
    }

    int depth() const { return m_stack->property("depth").toInt(); }
    void settle()
    {
        // Spins the event loop until the move is over. Deletions are flushed afterwards because
        // the end of a move may be what schedules them.
        QTRY_VERIFY(!m_stack->property("busy").toBool());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private slots:
    void init()
    {
        // Written again for each test into the same directory; opening with WriteOnly truncates
        // the old copy. The page has no size of its own, so a width found later was given by the
        // stack.
        QFile page(m_dir.filePath(QStringLiteral("Page.qml")));
        QVERIFY(page.open(QIODevice::WriteOnly));
        page.write("import QtQuick\nItem {}\n");
        // Closing flushes the text to disk before the engine loads it by URL.
        page.close();
        m_page = QUrl::fromLocalFile(page.fileName());
        m_engine = std::make_unique<QQmlEngine>();
        m_engine->addImportPath(QStringLiteral(KORVESSA_DATA_DIR "/qml"));
        QQmlComponent component(m_engine.get());
        // The size is set here because no window provides one.
        component.setData("import Korvessa.App\nPageStack { width: 368; height: 680 }\n", QUrl());
        // The caller owns what create() returns, hence the delete in cleanup(). On failure the
        // result is null and the component's error text is reported.
        m_stack = qobject_cast<QQuickItem *>(component.create());
        QVERIFY2(m_stack, qPrintable(component.errorString()));
    }

    void cleanup()
    {
        delete m_stack;
        m_engine.reset();
    }

    void pushHidesThePageBelowOnceItHasMovedIn_data() { animatedOrAtOnce(); }

    void pushHidesThePageBelowOnceItHasMovedIn()
    {
        QFETCH(bool, animated);
        QQuickItem *first = push(QStringLiteral("first"), false);
        QQuickItem *second = push(QStringLiteral("second"), animated);
        QVERIFY(first && second);
        QCOMPARE(depth(), 2);
        // An animated push is still running when the call returns; one made at once is already
        // over. The flag itself is therefore the expected value here and for the first page's
        // visibility.
        QCOMPARE(m_stack->property("busy").toBool(), animated);
        QCOMPARE(first->isVisible(), animated); // still drawn while the new page slides in
        settle();
        QVERIFY(!first->isVisible());
        QVERIFY(second->isVisible());
        // The slide has to end exactly at the left edge, with the page as wide as the stack.
        QCOMPARE(second->x(), 0.0);
        QCOMPARE(second->width(), m_stack->width());
        // hasFocus() rather than hasActiveFocus(), which would need an active window.
        QVERIFY(second->hasFocus());
        QCOMPARE(m_stack->property("currentItem").value<QQuickItem *>(), second);
    }

    void popShowsThePageBelowAndDestroysTheTopOne()
    {
        QQuickItem *first = push(QStringLiteral("first"), false);
        QPointer<QQuickItem> second = push(QStringLiteral("second"), false);
        // Depth, visibility and focus are checked before settle(), so they have to be right as
        // soon as pop() returns; only the destruction may come later.
        pop();
        QCOMPARE(depth(), 1);
        QVERIFY(first->isVisible());
        QVERIFY(first->hasFocus());
        settle();
        QVERIFY(!second);
        pop(); // the last page stays
        QCOMPARE(depth(), 1);
    }

    // A move asked for while another one runs ends that one as it would have ended.
    void aMoveDuringAMoveEndsTheFirstOne()
    {
        QQuickItem *first = push(QStringLiteral("first"), false);
        QPointer<QQuickItem> second = push(QStringLiteral("second"), true);
        // No event loop has run since the push, so its animation is certainly still under way.
        pop();
        settle();
        QCOMPARE(depth(), 1);
        QVERIFY(first->isVisible());
        QVERIFY(!second);

        QPointer<QQuickItem> third = push(QStringLiteral("third"), true);
        QQuickItem *fourth = push(QStringLiteral("fourth"), true);
        settle();
        // The first, third and fourth pages: the interrupted push of the third still counts, and
        // that page ends up hidden rather than destroyed.
        QCOMPARE(depth(), 3);
        QVERIFY(!first->isVisible() && !third->isVisible());
        QVERIFY(fourth->isVisible());
        // A move that was cut into must not leave the new page half faded.
        QCOMPARE(fourth->opacity(), 1.0);
    }

    void replaceAllLeavesOnlyTheNewPage_data() { animatedOrAtOnce(); }

    void replaceAllLeavesOnlyTheNewPage()
    {
        QFETCH(bool, animated);
        QPointer<QQuickItem> first = push(QStringLiteral("first"), false);
        QPointer<QQuickItem> second = push(QStringLiteral("second"), false);
        // The old pages leave the depth at once, even when animated, but may exist until the move
        // is over. Hence the QPointers are read only after settle().
        QQuickItem *fresh = replaceAll(QStringLiteral("fresh"), animated);
        QCOMPARE(depth(), 1);
        QVERIFY(fresh->isVisible());
        QVERIFY(fresh->hasFocus());
        settle();
        QVERIFY(!first && !second);
        // Position and opacity have to reach their resting values both with and without the
        // animation.
        QCOMPARE(fresh->y(), 0.0);
        QCOMPARE(fresh->opacity(), 1.0);
    }
};

QTEST_MAIN(TestPageStack)
#include "tst_page_stack.moc"
