/*
 * Follows one start of the client inside the test process: hidden window, first frame, start-up
 * steps, splash, sign-in screen, a change of fonts and the close. The slots are stages of that
 * single run. They share the host and the captured log, each takes the application as the one
 * before left it, and their order cannot be changed. The order of events is read from the
 * positions of lines in the log, and the last slot leaves the host without an engine.
 */
#include "engine/engine.h"
#include "host/firebase_core_plugin.h"
#include "host/host_window.h"
#include "session/setting_manager.h"
#include "test_support.h"
#include "ui/controller_registry.h"
#include "ui_harness.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QtTest>

// One start of the application module inside this process, without a stored session,
// through the host window as the executable builds it.
class TestStartup : public QObject {
    Q_OBJECT

    std::unique_ptr<host::HostWindow> m_host;
    std::unique_ptr<LogCapture> m_log;

    QString rootScreen() const { return ui::rootScreen(m_host->window()); }

    // Depth-first search through the visual tree, the item itself first. The text must match in
    // full, the first match wins, and null means that there is none.
    static QQuickItem *textItem(QQuickItem *item, const QString &text)
    {
        if (!item)
            return nullptr;
        if (item->inherits("QQuickText") && item->property("text").toString() == text)
            return item;
        const auto children = item->childItems();
        for (QQuickItem *child : children)
            if (QQuickItem *found = textItem(child, text))
                return found;
        return nullptr;
    }

private slots:
    // Runs before each test slot because Qt Test forgets the pattern when a test function ends. A
    // warning that names a qrc:/ path, as QML errors do, then fails the slot it comes in.
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral("qrc:/"))); }

    void initTestCase()
    {
        clearAppData();
        // Set up before the host is built, so that the lines of its construction are captured too.
        m_log = std::make_unique<LogCapture>();
        engine::EngineProject project = engine::EngineProject::fromDataFolder(QStringLiteral(KORVESSA_DATA_DIR));
        // The bytes c3 a9 are é in UTF-8. The next slot expects "café" back, which shows how the
        // arguments are decoded.
        project.entrypointArguments = {QByteArray("--flag"), QByteArray("caf\xc3\xa9")};
        m_host = std::make_unique<host::HostWindow>(project); // arguments are this test's own
        // Opened 800 high, while the application wants 680: the difference tells the next slot
        // which of the two the window first showed at.
        QVERIFY(m_host->openWindow(QStringLiteral("Korvessa VPN"), QPoint(100, 10), QSize(368, 800)));
    }

    void windowIsHiddenUntilTheFirstFrame()
    {
        QQuickWindow *window = m_host->window();
        QVERIFY(!window->isVisible());
        QCOMPARE(window->title(), QStringLiteral("Korvessa VPN"));
        // It shows at its own size: never at the host's first, to jump once drawn.
        QSize shownAt;
        // Ties the connection to this slot. It is destroyed before shownAt, so the lambda cannot
        // write to a variable that is gone.
        QObject watching;
        connect(window, &QWindow::visibleChanged, &watching, [&shownAt, window](bool visible) {
            if (visible && shownAt.isEmpty())
                shownAt = window->size();
        });
        QTRY_VERIFY_WITH_TIMEOUT(window->isVisible(), 5000);
        QCOMPARE(shownAt, QSize(368, 680));
        QVERIFY(m_host->engine()->hasFirstFrame());
        QCOMPARE(m_host->engine()->entrypoint()->property("arguments").toStringList(),
                 (QStringList{QStringLiteral("--flag"), QStringLiteral("café")}));
    }

    void nativePluginsAreRegisteredInOrder()
    {
        QCOMPARE(
            m_host->engine()->registeredPlugins(),
            (QStringList{QStringLiteral("ConnectivityPlugin"), QStringLiteral("FirebaseCorePlugin"), QStringLiteral("ScreenInfoPlugin"),
                         QStringLiteral("UrlLauncherPlugin"), QStringLiteral("WindowManagerPlugin"), QStringLiteral("TunnelPlugin")}));
    }

    void startupStepsRunInOrder()
    {
        QTRY_VERIFY_WITH_TIMEOUT(m_log->indexOf(QStringLiteral("step 9: REST client built")) >= 0, 5000);
        QCOMPARE(m_log->startupStepOutOfOrder(), 0);
        // The numbers name the steps and not their turn: step 10 is logged before the first frame,
        // step 7 after it.
        const int drawn = m_log->indexOf(QStringLiteral("first frame presented"));
        QVERIFY(drawn > m_log->indexOf(QStringLiteral("step 10:")) && drawn < m_log->indexOf(QStringLiteral("step 7:")));
        // The session is prepared only once the Firebase default app exists.
        const int firebase = m_log->indexOf(QStringLiteral("app [DEFAULT] initialised"));
        QVERIFY(firebase >= 0 && firebase < m_log->indexOf(QStringLiteral("step 7:")));
        const QVariantMap app = host::FirebaseCorePlugin::apps().value(QStringLiteral("[DEFAULT]"));
        QCOMPARE(app.size(), 7);
        QCOMPARE(app.value(QStringLiteral("projectId")).toString(), QStringLiteral("korvessavpn"));
    }

    void windowIsPreparedFixedAndCentred()
    {
        QQuickWindow *window = m_host->window();
        QTRY_VERIFY(m_log->indexOf(QStringLiteral("window shown and focused")) >= 0);
        QCOMPARE(window->size(), QSize(368, 680));
        QCOMPARE(window->minimumSize(), QSize(368, 680));
        QCOMPARE(window->maximumSize(), QSize(368, 680));
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // The free area may begin below a panel, so its corner is added. With 1920 by 1050 free
        // from (0, 30), x is (1920 - 368) / 2 = 776 and y is 30 + (1050 - 680) / 2 = 215.
        QCOMPARE(window->position(), QPoint(area.x() + (area.width() - 368) / 2, area.y() + (area.height() - 680) / 2));
    }

    void splashThenSignIn()
    {
        QTRY_COMPARE(rootScreen(), QStringLiteral("splashScreen"));
        QVERIFY(ControllerRegistry::shared().hasInstance(QStringLiteral("SplashController")));
        // Starts when the test first sees the splash, which may be a while after it came up; so
        // the lower bound is 1500 ms for a splash of 2 seconds.
        QElapsedTimer shown;
        shown.start();
        QTRY_COMPARE_WITH_TIMEOUT(rootScreen(), QStringLiteral("entranceScreen"), 4000);
        QVERIFY2(shown.elapsed() > 1500, "the splash did not last 2 seconds");
        QVERIFY(!ControllerRegistry::shared().hasInstance(QStringLiteral("SplashController")));
        QCOMPARE(m_log->matching(QStringLiteral("root route shows SplashScreen")).size(), 1);
        QVERIFY(!SettingManager::shared().authorizedData);
        QVERIFY(SettingManager::shared().isAppStarted);
        QVERIFY(m_log->matching(QStringLiteral("HomeController prepare")).isEmpty());
    }

    // When the system's fonts change, the texts on screen are laid out again with the
    // family that "General Sans" now stands for.
    void fontChangeLaysTextsOutAgain()
    {
        QQuickItem *label = textItem(m_host->window()->contentItem(), QStringLiteral("Sign in with Google"));
        QVERIFY(label);
        // Swaps just the family in the label's own font, so size and weight stay as on screen and
        // the result can be held against contentWidth.
        const auto widthIn = [label](const QString &family) {
            QFont font = label->property("font").value<QFont>();
            font.setFamilies({family});
            return QFontMetricsF(font).horizontalAdvance(label->property("text").toString());
        };
        const auto shownWidth = [label] { return label->property("contentWidth").toReal(); };
        const qreal inter = widthIn(QStringLiteral("Inter"));
        const qreal mono = widthIn(QStringLiteral("DejaVu Sans Mono"));
        // The families must differ clearly in width, or the checks to within 1 pixel could not
        // tell them apart.
        QVERIFY(qAbs(mono - inter) > 10);
        QVERIFY2(qAbs(shownWidth() - inter) < 1, qPrintable(QString::number(shownWidth())));

        // insertSubstitution adds to the end of a family's list, so without the removal Inter
        // would stay ahead of the new one.
        QFont::removeSubstitutions(QStringLiteral("General Sans"));
        QFont::insertSubstitution(QStringLiteral("General Sans"), QStringLiteral("DejaVu Sans Mono"));
        // A font added to the application is a real change of the font database, and the
        // engine hears of it.
        QSignalSpy reloaded(m_host->engine(), &engine::Engine::systemFontsReloaded);
        const int added = QFontDatabase::addApplicationFont(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"));
        QVERIFY(added >= 0);
        // Compared without a wait: the engine has heard of the change by the time the font is
        // added. The texts follow later and are waited for.
        QCOMPARE(reloaded.size(), 1);
        QTRY_VERIFY2(qAbs(shownWidth() - mono) < 1, qPrintable(QString::number(shownWidth())));

        // The substitution is changed back before the font is removed, as the removal is the event
        // that makes the texts look it up again.
        QFont::removeSubstitutions(QStringLiteral("General Sans"));
        QFont::insertSubstitution(QStringLiteral("General Sans"), QStringLiteral("Inter"));
        QVERIFY(QFontDatabase::removeApplicationFont(added));
        // The second change too: a reload must not pin the family the first one resolved.
        QTRY_VERIFY2(qAbs(shownWidth() - inter) < 1, qPrintable(QString::number(shownWidth())));
    }

    void closingTearsTheEngineDown()
    {
        QSignalSpy closed(m_host.get(), &host::HostWindow::closed);
        m_host->window()->close();
        QTRY_COMPARE(closed.size(), 1);
        // The host object outlives its window; its engine is already gone when the close has been
        // signalled.
        QVERIFY(!m_host->engine());
    }
};

QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
