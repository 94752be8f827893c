#include "app/backend_config.h"
#include "devbackend/dev_backend.h"
#include "screen/entrance/entrance_screen.h"
#include "test_support.h"
#include "ui_harness.h"
#include "utils/common_utils.h"
#include "utils/dialogs.h"
#include "utils/loading_hud.h"
#include "utils/navigator.h"

#include <QAccessible>
#include <QtTest>

// The keyboard under dialogs and the loading overlay, and clicks outside a text field,
// in the real window against korvessa-devbackend. The functions run in order, each from
// where the last one left the window.
class TestKeyboard : public QObject {
    Q_OBJECT

    std::unique_ptr<devbackend::DevBackend> m_backend;
    std::unique_ptr<host::HostWindow> m_host;
    const QString m_email = QStringLiteral("keys@example.test");

    QQuickWindow *window() const { return m_host->window(); }
    QQuickItem *item(const char *name) const { return ui::findItem(window(), QString::fromLatin1(name)); }
    QQuickItem *field() const { return item("emailField"); }
    QString fieldText() const { return field()->property("text").toString(); }
    Navigator &nav() { return Navigator::shared(); }
    QString focusedName() const { return window()->activeFocusItem() ? window()->activeFocusItem()->objectName() : QString(); }

    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(window(), Qt::Key(key), modifiers);
    }
    void typeText(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(window(), c.toLatin1());
    }
    // Empties the e-mail field as a person would, so that the screen sees it.
    void clearField()
    {
        field()->forceActiveFocus();
        press(Qt::Key_A, Qt::ControlModifier);
        press(Qt::Key_Backspace);
        QCOMPARE(fieldText(), QString());
    }
    int requestsTo(const QByteArray &method, const QString &path) const
    {
        int n = 0;
        for (const devbackend::RecordedRequest &r : m_backend->requests())
            n += r.method == method && r.path.section(QLatin1Char('?'), 0, 0) == path;
        return n;
    }
    void closeDialogWithEscape()
    {
        QTRY_VERIFY(item("messageDialog"));
        press(Qt::Key_Escape);
        QTRY_VERIFY(!item("messageDialog"));
    }
    // The names of the controls Tab reaches from the one focused now, `steps` times.
    QStringList tabChain(int steps, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QStringList names;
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
        return {iface->text(QAccessible::Name), iface->role()};
    }
    static bool pressAction(QQuickItem *item)
    {
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
        QAccessibleActionInterface *actions = iface ? iface->actionInterface() : nullptr;
        if (!actions || !actions->actionNames().contains(QAccessibleActionInterface::pressAction()))
            return false;
        actions->doAction(QAccessibleActionInterface::pressAction());
        return true;
    }
    // The focused control shows its mark.
    bool marked() const
    {
        QQuickItem *focused = window()->activeFocusItem();
        QQuickItem *mark = focused ? ui::findItem(focused, QStringLiteral("focusMark")) : nullptr;
        return mark && mark->isVisible();
    }

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    void initTestCase()
    {
        useClientIdentity();
        m_backend = std::make_unique<devbackend::DevBackend>();
        QVERIFY(m_backend->listen());
        const QString base = m_backend->baseUrl().toString();
        useServicesForClient(base, base, base);
        clearAppData();
        m_host = ui::startClient();
        QVERIFY(m_host);
        QTRY_COMPARE_WITH_TIMEOUT(ui::rootScreen(window()), QStringLiteral("entranceScreen"), 8000);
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
        press(Qt::Key_Return); // an empty address: the dialog
        QTRY_VERIFY(item("messageDialog"));
        QCOMPARE(item("dialogMessage")->property("text").toString(), QStringLiteral("\nPlease enter email to continue\n"));
        QCOMPARE(nav().depth(), 2);
        QCOMPARE(focusedName(), QStringLiteral("dialogClose"));
        QVERIFY(marked());
        QCOMPARE(spoken(item("dialogClose")), qMakePair(QStringLiteral("Close"), QAccessible::Button));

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
        showAlertDialogTwoButton(QStringLiteral("Are you sure to log out this account?"), QStringLiteral("Log out"),
                                 [&] { ++calls; }, CommonUtils::fontGeneralSansW500(13), QStringLiteral("Cancel"),
                                 QStringLiteral("Message"));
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
        m_backend->clearRequests();
        press(Qt::Key_Return);
        press(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(nav().currentRouteName(), QStringLiteral("/VerifyEmailScreen"), 5000);
        QTRY_VERIFY(!LoadingHUD::isShowing());
        QTest::qWait(300);
        QCOMPARE(requestsTo("GET", QStringLiteral("/v1/oauth2/auth")), 1);
        QCOMPARE(requestsTo("POST", QStringLiteral("/v1/oauth2/otp")), 1);
        QCOMPARE(nav().depth(), 2); // one code screen

        QTest::qWait(400); // the push has ended
        ui::tap(item("backToLogin"));
        QTRY_COMPARE(nav().currentRouteName(), QStringLiteral("/"));
        auto *screen = qobject_cast<EntranceScreen *>(item("entranceScreen")->property("screen").value<QObject *>());
        QVERIFY(screen);
        m_backend->clearRequests();
        screen->doSignIn();
        screen->doSignIn();
        QTRY_COMPARE_WITH_TIMEOUT(nav().currentRouteName(), QStringLiteral("/VerifyEmailScreen"), 5000);
        QTest::qWait(300);
        QCOMPARE(requestsTo("GET", QStringLiteral("/v1/oauth2/auth")), 1);
        QCOMPARE(requestsTo("POST", QStringLiteral("/v1/oauth2/otp")), 1);
        QTest::qWait(400);
        ui::tap(item("backToLogin"));
        QTRY_COMPARE(nav().currentRouteName(), QStringLiteral("/"));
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
        QVERIFY(!field()->hasActiveFocus());
    }
};

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
