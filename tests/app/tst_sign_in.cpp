/*
 * Drives one client window by key presses and taps through a wrong code, resending, a pasted code,
 * sign-out and the Google route. The slots are stages of one session: Qt Test runs them in the
 * order declared, and each starts on the screen, with the address and code, that the one before
 * left. A slot moved, added or run alone therefore meets a different screen. The backend lives in
 * the same process, so a test can read the code it last issued instead of opening a mail.
 */
#include "app/signed_out_client.h"
#include "screen/entrance/verify_email_screen.h"
#include "session/setting_manager.h"
#include "storage/preferences_store.h"
#include "test_support.h"
#include "ui/loading_hud.h"
#include "ui/navigator.h"
#include "ui_harness.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

// The e-mail sign-in in the real window against korvessa-devbackend: the address, the
// code screen, home, and sign-out back to the sign-in screen.
class TestSignIn : public QObject {
    Q_OBJECT

    std::unique_ptr<devbackend::DevBackend> m_backend;
    // Declared after m_backend and so destroyed before it: the window is gone before the backend
    // it talks to.
    std::unique_ptr<host::HostWindow> m_host;
    const QString m_email = QStringLiteral("person@example.test");

    QQuickWindow *window() const { return m_host->window(); }
    QQuickItem *item(const char *name) const { return ui::findItem(window(), QString::fromLatin1(name)); }
    QString dialogMessage() const { return item("dialogMessage")->property("text").toString(); }
    Navigator &nav() { return Navigator::shared(); }
    // Null when the code screen is not in the window. Look it up again after leaving and reopening
    // the screen, because the page item is then a new one.
    VerifyEmailScreen *verifyState() const
    {
        QQuickItem *page = item("verifyEmailScreen");
        return page ? qobject_cast<VerifyEmailScreen *>(page->property("verifyState").value<QObject *>()) : nullptr;
    }
    QQuickItem *codeInput() const { return item("codeInput"); }

    // Keys go to the window and from there to the focused item, so the caller must set the focus
    // first. A character outside Latin-1 turns into 0, so the text has to be plain.
    void typeText(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(window(), c.toLatin1());
    }

    // Waits for the dialog, compares its whole text, which has a line break before and after the
    // message, and returns once it is gone so that the next tap reaches the page. A failed check
    // leaves only this helper; the calling test runs on.
    void closeDialog(const QString &expectedMessage)
    {
        QTRY_VERIFY(item("messageDialog"));
        QCOMPARE(dialogMessage(), QLatin1Char('\n') + expectedMessage + QLatin1Char('\n'));
        ui::tap(item("dialogClose"));
        QTRY_VERIFY(!item("messageDialog"));
    }

    // From the sign-in screen with the address typed: the code screen, focused.
    void openCodeScreen()
    {
        ui::tap(item("signInButton"));
        QTRY_COMPARE_WITH_TIMEOUT(nav().currentRouteName(), QStringLiteral("/VerifyEmailScreen"), 5000);
        QTRY_VERIFY(!LoadingHUD::isShowing());
        // Callers type straight after this, and keys sent before the input has the focus would go
        // elsewhere.
        QTRY_VERIFY(codeInput() && codeInput()->hasActiveFocus());
        QVERIFY(verifyState());
    }

    // Empty when the backend has issued no code for the address; the size check in the first test
    // catches that.
    QString sentCode() const { return m_backend->lastCodeFor(m_email).value_or(QString()); }

private slots:
    // A warning pattern holds for a single test function, so it is set again before each one.
    // Warnings that name a qrc:/ path come from the QML files.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    void initTestCase()
    {
        // If this fails, Qt Test skips all the slots below, which use both members unchecked.
        QVERIFY(startSignedOutClient(m_backend, m_host));
        QTRY_COMPARE_WITH_TIMEOUT(ui::rootScreen(window()), QStringLiteral("entranceScreen"), 8000);
    }

    void wrongCodeShowsTheErrorUntilTheCodeChanges()
    {
        item("emailField")->forceActiveFocus();
        typeText(m_email);
        openCodeScreen();
        QVERIFY(item("instruction")->property("text").toString().contains(m_email));
        QVERIFY(item("resendRow")->isVisible());
        QTest::qWait(400);
        ui::saveScreenshot(window(), QStringLiteral("verify-email"));

        const QString code = sentCode();
        QCOMPARE(code.size(), 6);
        // Only the last digit changes, so the result always differs from the real code: 482910
        // gives 482911, and 482915 gives 482910.
        const QString wrong = code.left(5) + (code.at(5) == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0'));
        typeText(wrong.left(5));
        QTest::qWait(100);
        QCOMPARE(nav().currentRouteName(), QStringLiteral("/VerifyEmailScreen")); // five do nothing
        // No button is tapped: the sixth digit alone sends the code.
        typeText(wrong.right(1));
        QTRY_VERIFY_WITH_TIMEOUT(verifyState()->showsError(), 5000);
        QVERIFY(!LoadingHUD::isShowing());
        QVERIFY(item("errorSentence")->isVisible());
        QVERIFY(!item("resendRow")->isVisible());
        QCOMPARE(codeInput()->property("text").toString(), wrong); // the code stays
        QVERIFY(!codeInput()->hasActiveFocus());
        QTest::qWait(300);
        ui::saveScreenshot(window(), QStringLiteral("verify-email-error"));

        // The error took the focus away, so the input needs it back before Backspace can reach it.
        codeInput()->forceActiveFocus();
        QTest::keyClick(window(), Qt::Key_Backspace);
        // Checked without waiting: the error has to go with the key press itself, leaving five
        // digits in the input.
        QVERIFY(!verifyState()->showsError());
        QVERIFY(item("resendRow")->isVisible());
        // A seventh character never gets in. The sixth is the wrong one again: any fixed
        // digit would be the right code for one in ten codes.
        typeText(wrong.right(1) + QLatin1Char('7'));
        QCOMPARE(codeInput()->property("text").toString(), wrong);
        // The next test starts from this state, a full wrong code with its error showing.
        QTRY_VERIFY_WITH_TIMEOUT(verifyState()->showsError(), 5000);
    }

    void resendCountsDownAndBackStopsIt()
    {
        VerifyEmailScreen *state = verifyState();
        QVERIFY(state);
        // Ticks of 20 ms bring a countdown of 30 steps down to about 0.6 seconds.
        state->setTickIntervalForTesting(20);
        QStringList statuses;
        connect(state, &VerifyEmailScreen::resendStatusChanged, this, [&statuses, state] { statuses << state->resendStatus(); });
        codeInput()->forceActiveFocus();
        QTest::keyClick(window(), Qt::Key_Backspace); // the resend row is back
        const QString before = sentCode();
        ui::tap(item("resendLink"));
        // No wait here: the status has changed by the time the tap returns.
        QCOMPARE(state->resendStatus(), QStringLiteral("Resending"));
        closeDialog(QStringLiteral("OTP has been sent to your registered email address."));
        QVERIFY(sentCode() != before || !sentCode().isEmpty());
        // The 32 changes are "Resending", an empty status once the code is sent, the 29 labels
        // from 29s down to 1s, and an empty status at the end.
        QTRY_COMPARE_WITH_TIMEOUT(statuses.size(), 2 + 30, 5000);

        QStringList expected{QStringLiteral("Resending"), QString()};
        for (int n = 29; n >= 1; --n)
            expected << QStringLiteral("Resend in %1s").arg(n);
        expected << QString();
        QCOMPARE(statuses, expected);

        // Back during a countdown stops it; the address is still typed in.
        state->setTickIntervalForTesting(1000);
        statuses.clear();
        ui::tap(item("resendLink"));
        closeDialog(QStringLiteral("OTP has been sent to your registered email address."));
        // With a full second per tick the countdown is still running during the tap and the return
        // below.
        QTRY_COMPARE_WITH_TIMEOUT(state->resendStatus(), QStringLiteral("Resend in 29s"), 3000);
        ui::tap(item("resendLink")); // the countdown is not a link
        QTest::qWait(100);
        // The one entry belongs to the first tap after the list was cleared; the tap during the
        // countdown added none.
        QCOMPARE(statuses.count(QStringLiteral("Resending")), 1);
        ui::tap(item("backToLogin"));
        // The sign-in screen the program started on has the route "/"; the one reached by signing
        // out is "/EntranceScreen".
        QTRY_COMPARE(nav().currentRouteName(), QStringLiteral("/"));
        QTRY_VERIFY(!item("verifyEmailScreen")); // gone with its countdown
        QCOMPARE(item("emailField")->property("text").toString(), m_email);

        openCodeScreen();
        QVERIFY(verifyState()->resendStatus().isEmpty());
        // Longer than the one-second tick set above, so a countdown that had survived would have
        // shown a label by now.
        QTest::qWait(1200);
        QVERIFY(verifyState()->resendStatus().isEmpty());
    }

    void pastedCodeSignsIn()
    {
        // For the code 482910 the clipboard holds two spaces, 482910789 and a second line; the
        // dialog must offer just 482910.
        QGuiApplication::clipboard()->setText(QStringLiteral("  ") + sentCode() + QStringLiteral("789\nmore\n"));
        QQuickItem *field = item("codeField");
        const QPoint centre = field->mapToScene(QPointF(field->width() / 2, field->height() / 2)).toPoint();
        // A long press: the button stays down until the dialog appears and is released only then.
        QTest::mousePress(window(), Qt::LeftButton, Qt::NoModifier, centre);
        QTRY_VERIFY_WITH_TIMEOUT(item("messageDialog"), 3000);
        QTest::mouseRelease(window(), Qt::LeftButton, Qt::NoModifier, centre);
        QCOMPARE(item("dialogTitle")->property("text").toString(), QStringLiteral("Paste Code"));
        QVERIFY(dialogMessage().contains(QStringLiteral("Do you want to paste this code <b>%1</b> ?").arg(sentCode())));
        QCOMPARE(item("dialogConfirm")->property("label").toString(), QStringLiteral("Paste"));
        QTest::qWait(200);
        ui::saveScreenshot(window(), QStringLiteral("verify-email-paste"));
        ui::tap(item("dialogConfirm"));

        QTRY_COMPARE_WITH_TIMEOUT(nav().currentRouteName(), QStringLiteral("/HomeScreen"), 8000);
        // A depth of 1 means the sign-in and code screens have left the stack, so nothing leads
        // back to them.
        QCOMPARE(nav().depth(), 1);
        QVERIFY(SettingManager::shared().authorizedData);
        QTRY_VERIFY(PreferencesStore::shared().getString(QStringLiteral("keyAuthorizedEmail")).value_or(QString()) == m_email);
        QTRY_VERIFY_WITH_TIMEOUT(item("homeScreen") && item("homeScreen")->isVisible(), 3000);
        QTRY_VERIFY(!item("verifyEmailScreen"));
        // The home screen's controller outlives the code screen and has its locations.
        QTRY_COMPARE_WITH_TIMEOUT(item("locationName")->property("text").toString(), QStringLiteral("Germany"), 5000);
    }

    void settingsShowTheAddressAndSignOutEndsOnAWorkingSignInScreen()
    {
        QTRY_VERIFY(!LoadingHUD::isShowing());
        ui::tap(item("menuButton"));
        QTRY_VERIFY(item("settingScreen"));
        // Searched from the row downwards, so an item called "value" elsewhere cannot match.
        QTRY_COMPARE(ui::findItem(item("emailRow"), QStringLiteral("value"))->property("text").toString(), m_email);
        QTest::qWait(400); // the push has ended
        ui::tap(item("logoutRow"));
        QTRY_VERIFY(item("dialogConfirm"));
        ui::tap(item("dialogConfirm"));
        QTRY_COMPARE_WITH_TIMEOUT(nav().currentRouteName(), QStringLiteral("/EntranceScreen"), 6000);
        QCOMPARE(nav().depth(), 1);
        QVERIFY(!SettingManager::shared().authorizedData);
        // The key is passed as the failure message, which tells which entry was left behind.
        for (const char *key : {"keyAuthorizedAccount", "keyAuthorizedEmail", "keyCurrentConnectedElapsedTime"})
            QVERIFY2(!PreferencesStore::shared().getString(QString::fromLatin1(key)), key);

        // The new sign-in screen works: the address is checked, then a code is sent.
        QTRY_VERIFY(!LoadingHUD::isShowing());
        QTest::qWait(400); // the new screen has come in
        // The address field of this new screen is empty, unlike after a return from the code
        // screen, so the tap must bring up the dialog.
        ui::tap(item("signInButton"));
        closeDialog(QStringLiteral("Please enter email to continue"));
        item("emailField")->forceActiveFocus();
        typeText(m_email);
        openCodeScreen();
    }

    // The Google button with a real browser: headless Chromium opens the stand-in's
    // consent page, which sends it on to the program's loopback listener.
    void googleButtonSignsInThroughTheBrowser()
    {
        const QString chromium = QStringLiteral("/usr/bin/chromium");
        // Skipping costs no other test its starting point, as this is the last one.
        if (!QFile::exists(chromium))
            QSKIP("Chromium is not installed");
        QTemporaryDir profile;
        // The quotes keep the profile path one argument of the command line. The browser is ended
        // after 60 seconds, later than the 45 seconds the test waits for the home screen, so a
        // slow sign-in is not cut short by it.
        qputenv("KORVESSA_BROWSER",
                QStringLiteral("timeout 60 %1 --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                               "--disable-background-networking --disable-component-update --disable-sync "
                               "--user-data-dir=\"%2\" --dump-dom")
                    .arg(chromium, profile.path())
                    .toUtf8());
        QTest::qWait(400); // the code screen has come in
        ui::tap(item("backToLogin"));
        QTRY_COMPARE(nav().currentRouteName(), QStringLiteral("/EntranceScreen"));
        QTRY_VERIFY(!item("verifyEmailScreen"));
        // Counted before the tap, so that a higher number afterwards shows the sign-in reached the
        // backend.
        const int googleRequests = m_backend->requests().size();

        ui::tap(item("googleButton"));
        QTRY_COMPARE_WITH_TIMEOUT(nav().currentRouteName(), QStringLiteral("/HomeScreen"), 45000);
        QCOMPARE(nav().depth(), 1);
        QVERIFY(SettingManager::shared().authorizedData);
        // Sign-out removed the address of the e-mail sign-in, and this way of signing in stores
        // none.
        QVERIFY(!PreferencesStore::shared().getString(QStringLiteral("keyAuthorizedEmail")));
        QVERIFY(m_backend->requests().size() > googleRequests);
        qunsetenv("KORVESSA_BROWSER");
    }
};

QTEST_MAIN(TestSignIn)
#include "tst_sign_in.moc"
