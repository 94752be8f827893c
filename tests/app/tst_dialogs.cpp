/*
 * Starts the client once and drives its message dialogs, confirmations and loading overlay in that
 * one window, checking the QML items as well as the routes behind them. The sign-in screen is
 * depth 1, so a dialog or overlay above it makes 2 and an overlay above a dialog makes 3. The
 * cases share the window and the navigator, so cleanup returns to the sign-in screen after each
 * one. Route depth is mostly compared right after an opening call, while items that QML has yet to
 * make or remove are waited for with the QTRY macros.
 */
#include "engine/engine.h"
#include "test_support.h"
#include "ui/common_utils.h"
#include "ui/dialogs.h"
#include "ui/loading_hud.h"
#include "ui/navigator.h"
#include "ui_harness.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtTest>

// Dialogs and the loading overlay in the real window, over the sign-in screen.
class TestDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<host::HostWindow> m_host;
    QQuickWindow *window() const { return m_host->window(); }
    Navigator &nav() { return Navigator::shared(); }

    // The item is used without a null check, so it must exist by now: callers first wait for it or
    // for the dialog that holds it.
    QString itemText(const QString &name) { return ui::findItem(window(), name)->property("text").toString(); }

    // The texts drawn inside item: its visible text items, outermost first.
    static QStringList textsShownIn(QQuickItem *item)
    {
        QStringList shown;
        // Returning here also leaves out everything inside a hidden or fully transparent item, as
        // its children are not drawn either. A null item gives an empty list, so the comparison in
        // the case fails instead of crashing.
        if (!item || !item->isVisible() || item->opacity() <= 0)
            return shown;
        // The check goes by class name because QQuickText is declared in a private Qt header. It
        // also matches QML types derived from Text.
        if (item->inherits("QQuickText") && !item->property("text").toString().isEmpty())
            shown.append(item->property("text").toString());
        const auto children = item->childItems();
        for (QQuickItem *child : children)
            shown += textsShownIn(child);
        return shown;
    }

private slots:
    // QtTest forgets the failing patterns at the end of each test function, so the pattern is set
    // again before every case.
    void init()
    {
        // A QML error in a dialog or the overlay is a failure, not a warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/")));
    }

    void initTestCase()
    {
        clearAppData();
        m_host = ui::startClient();
        // Must come before the first window(), which dereferences m_host.
        QVERIFY(m_host);
        // A failure in initTestCase makes QtTest skip the cases, so none of them runs over another
        // screen.
        QTRY_COMPARE_WITH_TIMEOUT(ui::rootScreen(window()), QStringLiteral("entranceScreen"), 6000);
    }

    // Also runs after a failed case, where the failing check returned early and left its dialog or
    // overlay open. The overlay is hidden through its own call first, then the remaining routes
    // are closed down to the sign-in screen, which must stay.
    void cleanup()
    {
        LoadingHUD::hide();
        while (nav().depth() > 1)
            nav().back();
        QTest::qWait(50);
    }

    void messageDialogStaysUntilClosed()
    {
        showAlertDialogOneButton_1(QStringLiteral("Servers on this country are busy. Please connect to another country"));
        QTRY_VERIFY(ui::findItem(window(), QStringLiteral("messageDialog")));
        QCOMPARE(nav().top()->kind(), Route::Dialog);
        QCOMPARE(itemText(QStringLiteral("dialogTitle")), QStringLiteral("Message"));
        // The dialog puts a line break before and after the message, which the caller did not
        // pass.
        QCOMPARE(itemText(QStringLiteral("dialogMessage")),
                 QStringLiteral("\nServers on this country are busy. Please connect to another country\n"));
        // The button shows its label: what is drawn in it, not only what it was given.
        QCOMPARE(textsShownIn(ui::findItem(window(), QStringLiteral("dialogClose"))), QStringList{QStringLiteral("Close")});
        QCOMPARE(ui::findItem(window(), QStringLiteral("dialogClose"))->property("label").toString(), QStringLiteral("Close"));
        QTest::qWait(200);
        ui::saveScreenshot(window(), QStringLiteral("dialog-message"));

        ui::tapAt(window(), QPoint(10, 10)); // the barrier
        // Lets the event loop run, so that a dialog wrongly closed by the tap would be gone before
        // the check.
        QTest::qWait(50);
        QCOMPARE(nav().top()->kind(), Route::Dialog);

        ui::tap(ui::findItem(window(), QStringLiteral("dialogClose")));
        QTRY_COMPARE(nav().depth(), 1);
        // Waited for separately from the depth, since the item can outlive its route for a moment.
        QTRY_VERIFY(!ui::findItem(window(), QStringLiteral("messageDialog")));
    }

    void confirmationCallsBackOnceAfterClosing_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("calls");
        QTest::newRow("confirm") << "dialogConfirm" << 1;
        QTest::newRow("cancel") << "dialogCancel" << 0;
    }

    void confirmationCallsBackOnceAfterClosing()
    {
        QFETCH(QString, button);
        QFETCH(int, calls);
        int called = 0;
        // Stays -1 unless the callback runs. The depth is read inside the callback because that
        // alone shows the order: 2 would mean the dialog was still open, 1 that it had closed.
        int depthWhenCalled = -1;
        showAlertDialogTwoButton(
            QStringLiteral("Are you sure to log out this account?"), QStringLiteral("Log out"),
            [&] {
                ++called;
                depthWhenCalled = nav().depth();
            },
            CommonUtils::fontGeneralSansW500(13).withColor(QColor(0xFF3A3A)), QStringLiteral("Cancel"), QStringLiteral("Message"));
        QTRY_VERIFY(ui::findItem(window(), QStringLiteral("dialogConfirm")));
        QTest::qWait(200);
        if (calls)
            ui::saveScreenshot(window(), QStringLiteral("dialog-confirmation"));
        QQuickItem *target = ui::findItem(window(), button);
        // The position is worked out once, before the first tap, because that tap closes the
        // dialog and the button may not be usable afterwards.
        const QPoint at = target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
        ui::tapAt(window(), at);
        ui::tapAt(window(), at); // a second press in the same place must not count
        QTRY_COMPARE(nav().depth(), 1);
        QCOMPARE(called, calls);
        if (calls)
            QCOMPARE(depthWhenCalled, 1); // the dialog had already closed
    }

    void overlayShowsOnceAndHidesOnce()
    {
        LoadingHUD::show();
        // A second show while the overlay is up adds no route and its title is dropped, so a
        // single hide is enough to end both.
        LoadingHUD::show(QStringLiteral("Connecting"), 30);
        QCOMPARE(nav().depth(), 2);
        QCOMPARE(nav().currentRouteName(), QStringLiteral("loading_route"));
        QTRY_VERIFY(ui::findItem(window(), QStringLiteral("loadingOverlay")));
        QVERIFY(!ui::findItem(window(), QStringLiteral("loadingTitle"))->isVisible()); // the first show's look stays
        QTest::qWait(400);
        ui::saveScreenshot(window(), QStringLiteral("loading-overlay"));
        LoadingHUD::hide();
        QCOMPARE(nav().depth(), 1);
        QVERIFY(!LoadingHUD::isShowing());
    }

    // The title changes while the overlay is up, also before QML has made the overlay's
    // item; without an overlay nothing changes and nothing is shown.
    void overlayTitleChangesWhileShown()
    {
        LoadingHUD::setTitle(QStringLiteral("not shown"));
        QCOMPARE(nav().depth(), 1);
        LoadingHUD::show();
        LoadingHUD::setTitle(QStringLiteral("Waiting for the keyring…"), 40);
        QTRY_VERIFY(ui::findItem(window(), QStringLiteral("loadingTitle")));
        QTRY_VERIFY(ui::findItem(window(), QStringLiteral("loadingTitle"))->isVisible());
        QCOMPARE(itemText(QStringLiteral("loadingTitle")), QStringLiteral("Waiting for the keyring…"));
        // No title hides the text item but leaves the overlay up, which is why a hide is still
        // needed below.
        LoadingHUD::setTitle(std::nullopt);
        QVERIFY(!ui::findItem(window(), QStringLiteral("loadingTitle"))->isVisible());
        LoadingHUD::hide();
        QCOMPARE(nav().depth(), 1);
    }

    void overlayWithTitleSwallowsTaps()
    {
        int confirmed = 0;
        showAlertDialogTwoButton(
            QStringLiteral("below"), QStringLiteral("OK"), [&] { ++confirmed; }, CommonUtils::fontGeneralSansW400(13),
            QStringLiteral("Cancel"), QStringLiteral("Message"));
        QTRY_VERIFY(ui::findItem(window(), QStringLiteral("dialogConfirm")));
        QQuickItem *confirm = ui::findItem(window(), QStringLiteral("dialogConfirm"));
        LoadingHUD::show(QStringLiteral("Cleaning data"), 5);
        QTRY_VERIFY(ui::findItem(window(), QStringLiteral("loadingTitle")));
        QCOMPARE(itemText(QStringLiteral("loadingTitle")), QStringLiteral("Cleaning data"));
        QTest::qWait(400);
        ui::saveScreenshot(window(), QStringLiteral("loading-overlay-title"));
        // The dialog and its button are still there beneath, so only the overlay keeps this tap
        // from reaching the callback.
        ui::tap(confirm);
        QCOMPARE(confirmed, 0);
        QCOMPARE(nav().currentRouteName(), QStringLiteral("loading_route"));
    }

    void autoHideThenLateHideClosesNothing()
    {
        showAlertDialogOneButton_1(QStringLiteral("still here"));
        // The second argument limits how long the overlay stays: here it goes by itself within the
        // 3000 ms allowed, taking the depth from 3 to 2.
        LoadingHUD::show(std::nullopt, 1);
        QCOMPARE(nav().depth(), 3);
        QTRY_COMPARE_WITH_TIMEOUT(nav().depth(), 2, 3000);
        QVERIFY(!LoadingHUD::isShowing());
        // If hide simply closed the top route, it would now take the dialog away and leave depth
        // 1.
        LoadingHUD::hide(); // the caller's own hide, after the timer
        QCOMPARE(nav().depth(), 2);
        QCOMPARE(nav().top()->kind(), Route::Dialog);
    }

    void hideWithNothingShownChangesNoRoute()
    {
        showAlertDialogOneButton_1(QStringLiteral("x"));
        LoadingHUD::hide();
        QCOMPARE(nav().depth(), 2);
    }

    void signInScreenChecksTheAddressFirst()
    {
        QTest::qWait(300);
        ui::saveScreenshot(window(), QStringLiteral("sign-in"));
        ui::tap(ui::findItem(window(), QStringLiteral("signInButton")));
        QTRY_VERIFY(ui::findItem(window(), QStringLiteral("messageDialog")));
        QCOMPARE(itemText(QStringLiteral("dialogMessage")), QStringLiteral("\nPlease enter email to continue\n"));
        ui::tap(ui::findItem(window(), QStringLiteral("dialogClose")));
        // The dialog must be gone before typing starts, so that the keys reach the field.
        QTRY_COMPARE(nav().depth(), 1);

        QQuickItem *field = ui::findItem(window(), QStringLiteral("emailField"));
        field->forceActiveFocus();
        for (const QChar c : QStringLiteral("user@example"))
            QTest::keyClick(window(), c.toLatin1());
        // Return submits the form just as the button does. The address has no dot after the @ and
        // is refused with a different message than an empty field.
        QTest::keyClick(window(), Qt::Key_Return);
        QTRY_VERIFY(ui::findItem(window(), QStringLiteral("messageDialog")));
        QCOMPARE(itemText(QStringLiteral("dialogMessage")), QStringLiteral("\nPlease enter a valid email to continue\n"));
        QCOMPARE(field->property("text").toString(), QStringLiteral("user@example")); // kept
    }

    void resignKeyboardTakesFocusFromAField()
    {
        QQmlComponent component(m_host->engine()->qmlEngine());
        component.setData("import QtQuick\nTextInput { width: 100; height: 20 }", QUrl());
        auto *field = qobject_cast<QQuickItem *>(component.create());
        QVERIFY(field);
        // This puts the field into the window's scene, without which it could not get active
        // focus. It sets the visual parent only, not the owner, so the case deletes the field
        // itself.
        field->setParentItem(window()->contentItem());
        field->forceActiveFocus();
        QVERIFY(field->hasActiveFocus());
        CommonUtils::resignKeyboard();
        QVERIFY(!field->hasActiveFocus());
        CommonUtils::resignKeyboard(); // nothing focused: nothing happens
        delete field;
    }
};

// The generated main creates the application before the test object. The moc file is included
// below because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
