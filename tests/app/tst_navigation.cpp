/*
 * Runs the navigator and the controller registry together, without a GUI, and checks that a
 * controller lives as long as the screen it was looked up under. Both are shared singletons, so
 * state would carry over from one test to the next if init() did not register the dependencies,
 * restart the stack and flush pending deletions. The tests push, pop or replace routes by name and
 * look controllers up in between. They judge the outcome by stack depth, route name, signal counts
 * and QPointers that turn null when a controller is destroyed.
 */
#include "global_binding.h"
#include "screen/home/home_controller.h"
#include "screen/server/server_selection_controller.h"
#include "screen/setting/setting_controller.h"
#include "test_support.h"
#include "ui/controller_registry.h"
#include "ui/navigator.h"

#include <QtTest>

class TestNavigation : public QObject {
    Q_OBJECT

    Navigator &nav() { return Navigator::shared(); }
    ControllerRegistry &registry() { return ControllerRegistry::shared(); }

    // Lets deleteLater() of disposed controllers and routes run.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

private slots:
    // Qt Test calls this before each test function and again before each data row, so rows of one
    // test do not see each other's routes either.
    void init()
    {
        GlobalBind::shared().dependencies();
        // Leaves exactly one route. The tests count from there: one push gives depth 2, and
        // backOnTheLastRouteDoesNothing() expects 1 without pushing anything.
        nav().start();
        // Controllers left by the previous test are gone only after their deferred deletion has
        // been delivered, which needs this explicit flush.
        settle();
    }

    void dependenciesRegisterOnceAndKeepControllers()
    {
        // Has to exist before the second dependencies() call, or the messages that call logs would
        // be missed.
        LogCapture log;
        QVERIFY(GlobalBind::shared().isRegistered());
        auto *setting = registry().find<SettingController>();
        // The address marks this very object: a controller created anew would start with an empty
        // one, even if it happened to get the same memory address.
        setting->setEmail(QStringLiteral("kept@example.test"));
        GlobalBind::shared().dependencies();
        QCOMPARE(registry().find<SettingController>(), setting);
        QCOMPARE(setting->email(), QStringLiteral("kept@example.test"));
        QVERIFY(log.matching(QStringLiteral("GlobalBind constructor")).isEmpty());
        // The second run registered nothing: the registry reports every repeated one.
        QVERIFY2(log.matching(QStringLiteral("registered twice")).isEmpty(), qPrintable(log.all().join(u'\n')));
        // The registry is asked by type name, and the same string doubles as the failure message.
        for (const char *type : {"SplashController", "EntranceController", "VerifyEmailController", "HomeController", "SettingController",
                                 "ServerSelectionController"})
            QVERIFY2(registry().isRegistered(QString::fromLatin1(type)), type);
    }

    void unregisteredLookupNamesTheType()
    {
        try {
            registry().find(QStringLiteral("NoSuchController"));
            QFAIL("lookup of an unregistered type succeeded");
        } catch (const std::logic_error &e) {
            // Only std::logic_error is caught. Its text has to carry the requested name, so that a
            // missing registration can be traced from the message alone.
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("NoSuchController")));
        }
    }

    void controllersLeaveWithTheirRoute()
    {
        // Looked up before the push, so this controller belongs to the root route and has to
        // survive the pop below.
        auto *onRoot = registry().find<HomeController>();
        nav().getToWithTransition(QStringLiteral("SettingScreen"));
        QCOMPARE(nav().currentRouteName(), QStringLiteral("/SettingScreen"));
        auto *setting = registry().find<SettingController>();
        setting->setEmail(QStringLiteral("someone@example.test"));
        // A raw pointer would dangle after the pop; the QPointer can still be asked whether the
        // object is gone.
        QPointer<SettingController> watch(setting);

        nav().back();
        settle();
        QVERIFY(watch.isNull());
        QVERIFY(!registry().hasInstance(QStringLiteral("SettingController")));
        QCOMPARE(registry().find<HomeController>(), onRoot); // its route is still there
        // Looked up again: a new controller with the defaults.
        QCOMPARE(registry().find<SettingController>()->email(), QString());
    }

    // A screen looks its controller up while its own dialog or the loading overlay is on
    // top; the controller belongs to the screen and outlives them.
    void controllersLookedUpUnderModalsBelongToTheScreen_data()
    {
        QTest::addColumn<QList<int>>("modals");
        // Kinds are stored as int for the data column and cast back to Route::Kind in the test. A
        // list is in push order, the last one ending up on top.
        QTest::newRow("loading overlay") << QList<int>{Route::Overlay};
        QTest::newRow("dialog") << QList<int>{Route::Dialog};
        QTest::newRow("overlay over a dialog") << QList<int>{Route::Dialog, Route::Overlay};
    }

    void controllersLookedUpUnderModalsBelongToTheScreen()
    {
        QFETCH(QList<int>, modals);
        LogCapture log;
        nav().getToWithTransition(QStringLiteral("SettingScreen"));
        // The modals are opened without waiting for their tasks, so the lookup below happens while
        // all of them are still on the stack.
        for (int kind : modals) {
            auto task = nav().showModal(kind == Route::Overlay ? QStringLiteral("loading_route") : QStringLiteral("dialog_route"),
                                        Route::Kind(kind), QUrl());
            Q_UNUSED(task);
        }
        QPointer<SettingController> setting = registry().find<SettingController>();
        setting->setEmail(QStringLiteral("kept@example.test"));
        // One back() per modal uncovers the screen again: two for the overlay over a dialog, after
        // which SettingScreen is on top.
        for (qsizetype i = 0; i < modals.size(); ++i)
            nav().back();
        settle();
        QVERIFY2(setting, qPrintable(log.all().join(u'\n')));
        QCOMPARE(registry().find<SettingController>(), setting.data());
        QCOMPARE(setting->email(), QStringLiteral("kept@example.test"));
        // Rules out that the controller was disposed when a modal closed.
        QVERIFY(log.matching(QStringLiteral("SettingController disposed")).isEmpty());

        nav().back(); // the screen leaves: its controller goes with it
        settle();
        QVERIFY(setting.isNull());
    }

    void pushOfTheTopScreenIsIgnored()
    {
        nav().getToWithTransition(QStringLiteral("SettingScreen"));
        nav().getToWithTransition(QStringLiteral("SettingScreen"));
        // The root and one SettingScreen; the second push added nothing.
        QCOMPARE(nav().depth(), 2);
        // An ignored push still has to complete its task, here with an invalid value, or a caller
        // waiting for the screen to close would hang.
        const QVariant result = awaitTask(nav().getToWithTransitionWaitingBack(QStringLiteral("SettingScreen")));
        QVERIFY(!result.isValid());
        QCOMPARE(nav().depth(), 2);
        QCOMPARE(nav().top()->transition(), Route::RightToLeftWithFade);
    }

    void waitingPushCompletesWithTheClosingValue_data()
    {
        QTest::addColumn<QVariant>("closeWith");
        const QVariantMap picked{{QStringLiteral("server"), QVariantMap{{QStringLiteral("code"), QStringLiteral("DE")}}}};
        QTest::newRow("a pick") << QVariant(picked);
        QTest::newRow("closed without a value") << QVariant();
    }

    void waitingPushCompletesWithTheClosingValue()
    {
        QFETCH(QVariant, closeWith);
        // Armed before the wait because awaitTask() returns only when the task is over. The timer
        // fires while it waits, and closeWith is copied into the lambda.
        QTimer::singleShot(10, this, [this, closeWith] { nav().back(closeWith); });
        const QVariant result = awaitTask(nav().getToWithTransitionWaitingBack(QStringLiteral("ServerSelectionScreen")));
        QCOMPARE(result, closeWith);
        QCOMPARE(nav().depth(), 1);
    }

    void replaceAllDisposesEveryRoute()
    {
        // Looked up while the root is on top, whereas the setting controller below belongs to the
        // pushed screen. offAll() therefore has to dispose controllers of two different routes.
        QPointer<HomeController> home = registry().find<HomeController>();
        nav().getToWithTransition(QStringLiteral("SettingScreen"));
        QPointer<SettingController> setting = registry().find<SettingController>();
        QSignalSpy replaced(&nav(), &Navigator::stackReplaced);
        nav().offAll(QStringLiteral("EntranceScreen"));
        settle();
        // One signal for the whole replacement, although two routes left.
        QCOMPARE(replaced.size(), 1);
        QCOMPARE(nav().depth(), 1);
        QCOMPARE(nav().currentRouteName(), QStringLiteral("/EntranceScreen"));
        QCOMPARE(nav().top()->transition(), Route::Default);
        QVERIFY(home.isNull());
        QVERIFY(setting.isNull());
        // This lookup creates a new controller under the new root, so its count starts at 0.
        QCOMPARE(registry().find<HomeController>()->prepareCount(), 0);
    }

    void backOnTheLastRouteDoesNothing()
    {
        QSignalSpy popped(&nav(), &Navigator::routePopped);
        // The value has nobody to go to: the route stays and no routePopped is emitted.
        nav().back(QStringLiteral("ignored"));
        QCOMPARE(nav().depth(), 1);
        QCOMPARE(popped.size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestNavigation)
#include "tst_navigation.moc"
