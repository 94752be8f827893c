/*
 * Drives the signed-out client's window with synthetic key events and clicks, then checks it
 * through item properties, accessibility interfaces, navigator state and the requests the backend
 * recorded. The slots share one window and one backend, so focus, field text and route carry over
 * from slot to slot. Everything up to the sign-in slot must end on the entrance page with no
 * dialog open. That slot reads the code from the backend and types it, and the last slot starts
 * from the home screen this opens.
 */
#include "app/signed_out_client.h"
#include "screen/entrance/entrance_screen.h"
#include "test_support.h"
#include "ui/common_utils.h"
#include "ui/dialogs.h"
#include "ui/loading_hud.h"
#include "ui/navigator.h"
#include "ui_harness.h"

#include <QAccessible>
#include <QtTest>

// The window used with a keyboard alone and read through the accessibility interfaces a
// screen reader uses, against korvessa-devbackend: sign-in, home, the location list and
// settings. Also the keyboard under dialogs and the loading overlay, and taps outside a
// text field. The functions run in order, each from where the last one left the window.
class TestKeyboard : public QObject {
    Q_OBJECT

    std::unique_ptr<devbackend::DevBackend> m_backend;
    // Declared after the backend and so destroyed before it: the client goes away while the server
    // it talks to still exists.
    std::unique_ptr<host::HostWindow> m_host;
    // Typed at sign-in, used to look up the code at the backend, and expected again in the
    // settings row, so all three must use the same address.
    const QString m_email = QStringLiteral("keys@example.test");

    QQuickWindow *window() const { return m_host->window(); }
    QQuickItem *item(const char *name) const { return ui::findItem(window(), QString::fromLatin1(name)); }
    QQuickItem *field() const { return item("emailField"); }
    QString fieldText() const { return field()->property("text").toString(); }
    Navigator &nav() { return Navigator::shared(); }
    // Empty both when nothing has the focus and when the focused item has no objectName.
    QString focusedName() const { return window()->activeFocusItem() ? window()->activeFocusItem()->objectName() : QString(); }

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { QTest::keyClick(window(), Qt::Key(key), modifiers); }
    // The keys go to whatever holds the focus, not to the e-mail field in particular; the dialog,
    // overlay and code checks depend on that. Keep the text to Latin-1: toLatin1() turns any other
    // character into 0.
    void typeText(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(window(), c.toLatin1());
    }
    // Empties the e-mail field as a person would, so that the screen sees it.
    void clearField()
    {
        // Ctrl+A and Backspace act on the focused item, so the field must have the focus first.
        field()->forceActiveFocus();
        press(Qt::Key_A, Qt::ControlModifier);
        press(Qt::Key_Backspace);
        // A failed check in a helper returns from the helper alone: the test is marked as failed,
        // but its function carries on with the next line.
        QCOMPARE(fieldText(), QString());
    }
    int requestsTo(const QByteArray &method, const QString &path) const
    {
        int n = 0;
        // Adds 1 for each match. The query is cut off first, so "/v1/oauth2/auth?a=b" counts as
        // "/v1/oauth2/auth".
        for (const devbackend::RecordedRequest &r : m_backend->requests())
            n += r.method == method && r.path.section(QLatin1Char('?'), 0, 0) == path;
        return n;
    }
    void closeDialogWithEscape()
    {
        // Escape has to wait for the dialog, or it would go to the page below. The second wait
        // keeps the next lookup from finding the dialog on its way out.
        QTRY_VERIFY(item("messageDialog"));
        press(Qt::Key_Escape);
        QTRY_VERIFY(!item("messageDialog"));
    }
    // The names of the controls Tab reaches from the one focused now, `steps` times.
    QStringList tabChain(int steps, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QStringList names;
        // The name is noted after each press, so the starting control appears only if Tab comes
        // back to it. Three steps from emailField give signInButton, googleButton, emailField: one
        // full round.
        for (int i = 0; i < steps; ++i) {
            press(Qt::Key_Tab, modifiers);
            names << focusedName();
        }
        return names;
    }
    // What a screen reader says of an item: its name and its role.
    static QPair<QString, QAccessible::Role> spoken(QQuickItem *item)
    {
        QAccessibleInterface *iface = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
        if (!iface)
            return {QStringLiteral("<no interface>"), QAccessible::NoRole};
        // Name and role are compared as a pair. An item that is absent or has no interface gives
        // "<no interface>" above, so the comparison fails with a readable value.
        return {iface->text(QAccessible::Name), iface->role()};
    }
    // Presses without mouse or key event. False means that the item offers no press action, which
    // the callers check with QVERIFY.
    static bool pressAction(QQuickItem *item)
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
        QAccessibleActionInterface *actions = iface ? iface->actionInterface() : nullptr;
        if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
            return false;
        actions->doAction(QAccessibleActionInterface::pressAction());
        return true;
    }
    // Until the pages have stopped moving: the page below a push is still drawn (and in
    // the Tab order) while the new one slides in.
    void settle()
    {
        QQuickItem *pages = item("pageStack");
        QTRY_VERIFY(!pages->property("busy").toBool());
    }
    // The focused control shows its mark.
    bool marked() const
    {
        // False when nothing is focused or the control has no visible "focusMark" inside it. The
        // e-mail field's mark is read from the height of emailDivider instead.
        QQuickItem *focused = window()->activeFocusItem();
        QQuickItem *mark = focused ? ui::findItem(focused, QStringLiteral("focusMark")) : nullptr;
        return mark && mark->isVisible();
    }

private slots:
    // Runs before every test function and data row. Qt drops the pattern when a test function
    // ends, so setting it once in initTestCase would not cover the others.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    void initTestCase()
    {
        QVERIFY(startSignedOutClient(m_backend, m_host));
        QTRY_COMPARE_WITH_TIMEOUT(ui::rootScreen(window()), QStringLiteral("entranceScreen"), 8000);
    }

    void signInOpensWithTheFieldFocused()
    {
        QTRY_VERIFY(field()->hasActiveFocus());
        QCOMPARE(spoken(field()), qMakePair(QStringLiteral("Email"), QAccessible::EditableText));
        QCOMPARE(item("emailDivider")->height(), 2.0); // its mark
        typeText(QStringLiteral("abc"));
        QCOMPARE(fieldText(), QStringLiteral("abc"));
    }

    // With the message dialog up, keys are the dialog's: typing goes nowhere, Enter does
    // not open a second dialog, and the key that closes it gives the field its keyboard back.
    void messageDialogOwnsTheKeyboard_data()
    {
        QTest::addColumn<int>("closeKey");
        QTest::newRow("Escape is Close") << int(Qt::Key_Escape);
        QTest::newRow("Enter presses Close") << int(Qt::Key_Return);
        QTest::newRow("Space presses Close") << int(Qt::Key_Space);
    }

    void messageDialogOwnsTheKeyboard()
    {
        QFETCH(int, closeKey);
        clearField();
        // Each row ends with "x" in the field, which is why the row clears it before this key:
        // with text there, Enter would not bring up this message.
        press(Qt::Key_Return); // an empty address: the dialog
        QTRY_VERIFY(item("messageDialog"));
        QCOMPARE(item("dialogMessage")->property("text").toString(), QStringLiteral("\nPlease enter email to continue\n"));
        QCOMPARE(nav().depth(), 2);
        QCOMPARE(focusedName(), QStringLiteral("dialogClose"));
        QVERIFY(marked());
        QCOMPARE(spoken(item("dialogClose")), qMakePair(QStringLiteral("Close"), QAccessible::Button));

        // The word has no space in it, as Space would press the focused Close button and end the
        // check early.
        typeText(QStringLiteral("typed"));
        press(Qt::Key_Tab);
        press(Qt::Key_Backspace);
        QCOMPARE(fieldText(), QString());
        QCOMPARE(focusedName(), QStringLiteral("dialogClose")); // Tab stays inside

        press(closeKey);
        QTRY_COMPARE(nav().depth(), 1);
        QTRY_VERIFY(!item("messageDialog"));
        QVERIFY(field()->hasActiveFocus());
        typeText(QStringLiteral("x"));
        QCOMPARE(fieldText(), QStringLiteral("x"));
    }

    void confirmationByKeyboard_data()
    {
        QTest::addColumn<QList<int>>("keys");
        // The expected number of callback calls, not a flag, so a confirm that ran twice would
        // fail too. For Tab, Tab, Space the focus goes Cancel, confirm, Cancel; Space then presses
        // Cancel and the count stays 0.
        QTest::addColumn<int>("confirmed");
        QTest::newRow("Escape is Cancel") << QList<int>{Qt::Key_Escape} << 0;
        QTest::newRow("Enter on the first button cancels") << QList<int>{Qt::Key_Return} << 0;
        QTest::newRow("Tab to confirm, Enter") << QList<int>{Qt::Key_Tab, Qt::Key_Enter} << 1;
        QTest::newRow("Tab twice comes back to Cancel") << QList<int>{Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space} << 0;
        QTest::newRow("Shift+Tab to confirm, Space") << QList<int>{Qt::Key_Backtab, Qt::Key_Space} << 1;
        QTest::newRow("Escape after Tab still cancels") << QList<int>{Qt::Key_Tab, Qt::Key_Escape} << 0;
    }

    void confirmationByKeyboard()
    {
        QFETCH(QList<int>, keys);
        QFETCH(int, confirmed);
        int calls = 0;
        // The callback holds a reference to the local counter, so the dialog must be closed before
        // this function returns.
        showAlertDialogTwoButton(
            QStringLiteral("Are you sure to log out this account?"), QStringLiteral("Log out"), [&] { ++calls; },
            CommonUtils::fontGeneralSansW500(13), QStringLiteral("Cancel"), QStringLiteral("Message"));
        QTRY_VERIFY(item("dialogConfirm"));
        QCOMPARE(focusedName(), QStringLiteral("dialogCancel"));
        for (int key : keys)
            press(key);
        QTRY_COMPARE(nav().depth(), 1);
        QCOMPARE(calls, confirmed);
        QTRY_VERIFY(!item("messageDialog"));
    }

    void overlaySwallowsEveryKey()
    {
        field()->forceActiveFocus();
        field()->setProperty("text", QStringLiteral("kept"));
        LoadingHUD::show();
        QVERIFY(!field()->hasActiveFocus());
        typeText(QStringLiteral("ab"));
        for (int key : {Qt::Key_Backspace, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Return, Qt::Key_Escape, Qt::Key_Space})
            press(key);
        // Return could have submitted the address and Escape could have closed the overlay's
        // route. Unchanged text and a depth of 2, the entrance page plus the overlay, show that
        // neither happened.
        QCOMPARE(fieldText(), QStringLiteral("kept"));
        QCOMPARE(nav().depth(), 2);
        QCOMPARE(nav().currentRouteName(), QStringLiteral("loading_route"));
        LoadingHUD::hide();
        QTRY_VERIFY(field()->hasActiveFocus());
    }

    // Enter twice at once, and the action called twice: one code request either way.
    void oneSubmitSendsOneRequest()
    {
        clearField();
        typeText(m_email);
        // Requests from the start of the client must not be in the counts below.
        m_backend->clearRequests();
        press(Qt::Key_Return);
        press(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(nav().currentRouteName(), QStringLiteral("/VerifyEmailScreen"), 5000);
        QTRY_VERIFY(!LoadingHUD::isShowing());
        // Leaves time for a late second request to arrive; counting at once could pass before it
        // was recorded.
        QTest::qWait(300);
        QCOMPARE(requestsTo("GET", QStringLiteral("/v1/oauth2/auth")), 1);
        QCOMPARE(requestsTo("POST", QStringLiteral("/v1/oauth2/otp")), 1);
        QCOMPARE(nav().depth(), 2); // one code screen

        // The button moves with its page until the slide ends, so a tap before that could miss it.
        settle();
        ui::tap(item("backToLogin"));
        QTRY_COMPARE(nav().currentRouteName(), QStringLiteral("/"));
        // Calling the C++ object behind the page goes round the keyboard and the overlay, so the
        // action itself has to turn the second call away. The address typed above is still in the
        // field.
        auto *screen = qobject_cast<EntranceScreen *>(item("entranceScreen")->property("screen").value<QObject *>());
        QVERIFY(screen);
        m_backend->clearRequests();
        screen->doSignIn();
        screen->doSignIn();
        QTRY_COMPARE_WITH_TIMEOUT(nav().currentRouteName(), QStringLiteral("/VerifyEmailScreen"), 5000);
        QTest::qWait(300);
        QCOMPARE(requestsTo("GET", QStringLiteral("/v1/oauth2/auth")), 1);
        QCOMPARE(requestsTo("POST", QStringLiteral("/v1/oauth2/otp")), 1);
        settle();
        ui::tap(item("backToLogin"));
        QTRY_COMPARE(nav().currentRouteName(), QStringLiteral("/"));
        // The route changes before the page is gone; the slots that follow look up items and walk
        // the Tab order, so they need it out of the window.
        QTRY_VERIFY(!item("verifyEmailScreen"));
    }

    // A real click anywhere but on the field takes its keyboard; a click on a button
    // still presses the button.
    void clickOutsideTheFieldTakesItsKeyboard_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QPointF>("at"); // within the target, as fractions of its size
        QTest::addColumn<bool>("keepsFocus");
        QTest::newRow("logo") << "loginLogo" << QPointF(0.5, 0.5) << false;
        QTest::newRow("empty card") << "signInCard" << QPointF(0.9, 0.05) << false;
        QTest::newRow("page below the card") << "entranceScreen" << QPointF(0.5, 0.97) << false;
        QTest::newRow("the field itself") << "emailField" << QPointF(0.3, 0.5) << true;
    }

    void clickOutsideTheFieldTakesItsKeyboard()
    {
        QFETCH(QString, target);
        QFETCH(QPointF, at);
        QFETCH(bool, keepsFocus);
        field()->forceActiveFocus();
        QVERIFY(field()->hasActiveFocus());
        QQuickItem *t = ui::findItem(window(), target);
        QVERIFY(t);
        // The fractions become a point in the window: (0.9, 0.05) on a card of 300 by 400 is (270,
        // 20) from its top left corner.
        ui::tapAt(window(), t->mapToScene(QPointF(t->width() * at.x(), t->height() * at.y())).toPoint());
        QCOMPARE(field()->hasActiveFocus(), keepsFocus);
        QCOMPARE(nav().depth(), 1);
    }

    void clickOnAButtonStillPressesIt()
    {
        clearField();
        ui::tap(item("signInButton"));
        QTRY_VERIFY(item("messageDialog"));
        QCOMPARE(item("dialogMessage")->property("text").toString(), QStringLiteral("\nPlease enter email to continue\n"));
        ui::tap(item("dialogClose"));
        QTRY_VERIFY(!item("messageDialog"));
        // Unlike in the keyboard case, the click on the button had already taken the focus from
        // the field, so closing the dialog does not give it back.
        QVERIFY(!field()->hasActiveFocus());
    }

    // Tab and Shift+Tab go round every control; Space, Enter and a screen reader's press
    // action press the focused one.
    void signInByKeyboard()
    {
        field()->forceActiveFocus();
        QCOMPARE(tabChain(3), (QStringList{"signInButton", "googleButton", "emailField"}));
        // The forward round ended on emailField, so this one starts from the same place and must
        // meet the buttons in reverse.
        QCOMPARE(tabChain(3, Qt::ShiftModifier), (QStringList{"googleButton", "signInButton", "emailField"}));
        QCOMPARE(spoken(item("googleButton")), qMakePair(QStringLiteral("Sign in with Google"), QAccessible::Button));
        QCOMPARE(spoken(item("signInButton")), qMakePair(QStringLiteral("Sign In with Email"), QAccessible::Button));

        clearField();
        press(Qt::Key_Tab);
        QVERIFY(marked());
        QTest::qWait(200);
        ui::saveScreenshot(window(), QStringLiteral("keyboard-focus-mark"));
        // The field is empty, so a press shows itself as the message dialog and no sign-in begins.
        press(Qt::Key_Space);
        closeDialogWithEscape();
        QCOMPARE(focusedName(), QStringLiteral("signInButton"));
        QVERIFY(pressAction(item("signInButton")));
        closeDialogWithEscape();

        press(Qt::Key_Tab);
        press(Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("emailField"));
        typeText(m_email);
        press(Qt::Key_Tab);
        press(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(nav().currentRouteName(), QStringLiteral("/VerifyEmailScreen"), 5000);
        QTRY_COMPARE(focusedName(), QStringLiteral("codeInput"));
        QCOMPARE(spoken(item("codeInput")), qMakePair(QStringLiteral("Code"), QAccessible::EditableText));
        settle();
        // The round must end on codeInput, because the code below is typed into whatever is
        // focused.
        QCOMPARE(tabChain(3), (QStringList{"resendLink", "backToLogin", "codeInput"}));
        QCOMPARE(spoken(item("resendLink")), qMakePair(QStringLiteral("Resend"), QAccessible::Link));
        QCOMPARE(spoken(item("backToLogin")), qMakePair(QStringLiteral("Back to Login"), QAccessible::Button));
        // No key follows the code: entering it is enough to sign in. Without a recorded code
        // nothing is typed, and the wait for the home screen fails.
        typeText(m_backend->lastCodeFor(m_email).value_or(QString()));
        QTRY_COMPARE_WITH_TIMEOUT(nav().currentRouteName(), QStringLiteral("/HomeScreen"), 8000);
    }

    void homeByKeyboard()
    {
        QTRY_COMPARE_WITH_TIMEOUT(item("locationName")->property("text").toString(), QStringLiteral("Germany"), 5000);
        QTRY_VERIFY(!LoadingHUD::isShowing());
        settle();
        QCOMPARE(spoken(item("actionButton")), qMakePair(QStringLiteral("Connect"), QAccessible::Button));
        QCOMPARE(spoken(item("locationButton")), qMakePair(QStringLiteral("Germany"), QAccessible::Button));
        QCOMPARE(spoken(item("menuButton")), qMakePair(QStringLiteral("Setting"), QAccessible::Button));
        // The fourth step shows the wrap and leaves the focus on menuButton, from where the
        // backward steps below reach actionButton and then locationButton.
        QCOMPARE(tabChain(4), (QStringList{"menuButton", "locationButton", "actionButton", "menuButton"}));
        QCOMPARE(tabChain(1, Qt::ShiftModifier), (QStringList{"actionButton"}));

        // The location list: its rows by their countries; Enter picks one.
        press(Qt::Key_Backtab);
        QCOMPARE(focusedName(), QStringLiteral("locationButton"));
        press(Qt::Key_Return);
        QTRY_VERIFY(item("locationRow4"));
        settle();
        QCOMPARE(spoken(item("locationRow0")), qMakePair(QStringLiteral("Germany"), QAccessible::ListItem));
        QVERIFY(QAccessible::queryAccessibleInterface(item("locationRow0"))->state().selected);
        QCOMPARE(spoken(item("locationRow2")), qMakePair(QStringLiteral("Netherlands"), QAccessible::ListItem));
        QCOMPARE(spoken(item("backButton")), qMakePair(QStringLiteral("Back"), QAccessible::Button));
        // Ends on locationRow2, the row that Enter picks below; another step count would choose a
        // different country.
        QCOMPARE(tabChain(4), (QStringList{"backButton", "locationRow0", "locationRow1", "locationRow2"}));
        QVERIFY(marked());
        ui::saveScreenshot(window(), QStringLiteral("keyboard-location-row"));
        press(Qt::Key_Enter);
        QTRY_COMPARE(nav().depth(), 1);
        QTRY_COMPARE(item("locationName")->property("text").toString(), QStringLiteral("Netherlands"));

        // Settings through the menu's press action; back with Space.
        QVERIFY(pressAction(item("menuButton")));
        QTRY_VERIFY(item("settingScreen"));
        settle();
        QCOMPARE(spoken(item("logoutRow")), qMakePair(QStringLiteral("Logout"), QAccessible::Button));
        QCOMPARE(spoken(item("emailRow")), qMakePair(QStringLiteral("Email, ") + m_email, QAccessible::StaticText));
        // The service's switches are greyed out here (no tunnel service): Tab passes them. The
        // apps outside the VPN open from their row.
        QCOMPARE(tabChain(5), (QStringList{"backButton", "logoutRow", "connectOnStartSwitch", "outsideToggleRow", "backButton"}));
        // The round above ended on backButton, so one Tab reaches logoutRow. Escape then cancels
        // the logout, and Backtab returns to backButton for Space to press.
        press(Qt::Key_Tab);
        press(Qt::Key_Space);
        QTRY_VERIFY(item("dialogConfirm"));
        press(Qt::Key_Escape);
        QTRY_VERIFY(!item("messageDialog"));
        QCOMPARE(focusedName(), QStringLiteral("logoutRow"));
        press(Qt::Key_Backtab);
        press(Qt::Key_Space);
        QTRY_COMPARE(nav().currentRouteName(), QStringLiteral("/HomeScreen"));
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
