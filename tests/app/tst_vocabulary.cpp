/*
 * Checks three shared helpers through their public calls: the translation lookup, the scaling from
 * a design canvas to a window, and the text styles. Functions ending in _data supply rows, and the
 * slot of the same name runs once for each row. Translations and ScreenScale are reached through
 * shared objects, so what one test sets is visible to the next unless it is undone or overwritten.
 */
#include "base/my_localization.h"
#include "ui/app_colors.h"
#include "ui/common_utils.h"
#include "ui/screen_scale.h"

#include <QtTest>

// Qt Test finds the private slots through the meta-object and runs them in the order of
// declaration. Because the class sits in a .cpp file, its moc output has to be included at the
// end.
class TestVocabulary : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and after each data row, so no installed table
    // reaches the next one.
    void cleanup() { Translations::shared().uninstall(); }

    void keysComeBackBeforeTheTableIsInstalled() { QCOMPARE(translate(QStringLiteral("Sign In")), QStringLiteral("Sign In")); }

    void programTable_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("the one entry") << "Log in";
        QTest::newRow("absent key") << "Sign In";
        QTest::newRow("trailing blank kept") << "Invalid code. ";
        QTest::newRow("typographic apostrophe") << "Didn’t get the code?";
        // Even an empty key has to come back as it is, not fail.
        QTest::newRow("empty key") << "";
    }

    void programTable()
    {
        QFETCH(QString, key);
        Translations::shared().installProgramDefaults();
        QCOMPARE(translate(key), key);
    }

    void lookupOrder_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("expected");
        // Table: de_AT, de_DE (listed after de_AT), fr, en_GB; fallback en_GB.
        QTest::newRow("region entry first") << "de"
                                            << "AT"
                                            << "Servus";
        QTest::newRow("language group, last listed wins") << "de"
                                                          << "CH"
                                                          << "Hallo";
        QTest::newRow("no region matches no region entry") << "de"
                                                           << ""
                                                           << "Hallo";
        QTest::newRow("retired region replaced") << "de"
                                                 << "DD"
                                                 << "Hallo";
        // iw is the old code for Hebrew, now he. The table lists only he, so without the
        // replacement the lookup would end at the en_GB fallback and give Hello.
        QTest::newRow("retired language replaced") << "iw"
                                                   << ""
                                                   << "Shalom";
        QTest::newRow("fallback region entry") << "ja"
                                               << "JP"
                                               << "Hello";
    }

    void lookupOrder()
    {
        QFETCH(QString, language);
        QFETCH(QString, region);
        QFETCH(QString, expected);
        // The entries all share this one key, so the greeting that comes back tells which entry
        // answered.
        const QString key = QStringLiteral("greeting");
        TranslationTable table{
            {QStringLiteral("de_AT"), {{key, QStringLiteral("Servus")}}},
            {QStringLiteral("de_DE"), {{key, QStringLiteral("Hallo")}}},
            {QStringLiteral("he"), {{key, QStringLiteral("Shalom")}}},
            {QStringLiteral("en_GB"), {{key, QStringLiteral("Hello")}}},
        };
        // de_DE is listed after de_AT, so it wins the "de" group (de_AT contains the key too).
        Translations::shared().install(table,
                                       {QStringLiteral("de_AT"), QStringLiteral("de_DE"), QStringLiteral("he"), QStringLiteral("en_GB")},
                                       LocaleId{language, region}, LocaleId{QStringLiteral("en"), QStringLiteral("GB")});
        QCOMPARE(translate(key), expected);
    }

    // With no fr entry the fallback en_US is tried; it has no region entry either, so plain en
    // answers.
    void fallbackLanguageEntry()
    {
        const QString key = QStringLiteral("k");
        Translations::shared().install({{QStringLiteral("en"), {{key, QStringLiteral("from en")}}}}, {QStringLiteral("en")},
                                       LocaleId{QStringLiteral("fr"), {}}, LocaleId{QStringLiteral("en"), QStringLiteral("US")});
        QCOMPARE(translate(key), QStringLiteral("from en"));
        // The same table without a fallback: en is still there, but nothing leads from fr to it,
        // so the key itself comes back.
        Translations::shared().install({{QStringLiteral("en"), {{key, QStringLiteral("from en")}}}}, {QStringLiteral("en")},
                                       LocaleId{QStringLiteral("fr"), {}}, std::nullopt);
        QCOMPARE(translate(key), key);
    }

    void screenScale_data()
    {
        QTest::addColumn<QSizeF>("window");
        QTest::addColumn<qreal>("width375");
        QTest::addColumn<qreal>("height812");
        QTest::addColumn<qreal>("radius100");
        QTest::newRow("design canvas") << QSizeF(375, 812) << 375.0 << 812.0 << 100.0;
        // Height counts as at least 700, so 680 gives a factor of 700/812, about 0.862. Width
        // gives 368/375, about 0.981. The radius takes the smaller: 100 becomes about 86.2.
        QTest::newRow("the program's window, 700 floor") << QSizeF(368, 680) << 368.0 << 700.0 << 100.0 * 700 / 812;
        QTest::newRow("900 high") << QSizeF(375, 900) << 375.0 << 900.0 << 100.0;
        QTest::newRow("width factor smaller") << QSizeF(300, 812) << 300.0 << 812.0 << 80.0;
        QTest::newRow("height factor smaller") << QSizeF(750, 812) << 750.0 << 812.0 << 100.0;
    }

    void screenScale()
    {
        QFETCH(QSizeF, window);
        QFETCH(qreal, width375);
        QFETCH(qreal, height812);
        QFETCH(qreal, radius100);
        ScreenScale &scale = ScreenScale::shared();
        scale.setWindowSize(window);
        QCOMPARE(scale.scaledWidth(375), width375);
        // Fonts follow the width factor alone, not the smaller of the two as radii do.
        QCOMPARE(scale.scaledFont(375), width375);
        QCOMPARE(scale.scaledHeight(812), height812);
        // QCOMPARE compares floating-point values with a small tolerance, so a different order of
        // multiplying and dividing does not matter.
        QCOMPARE(scale.scaledRadius(100), radius100);
    }

    void textStyles()
    {
        const TextStyle w400 = CommonUtils::fontGeneralSansW400(14);
        QCOMPARE(w400.font.family(), QStringLiteral("General Sans"));
        QCOMPARE(w400.weight(), 400);
        // The size is the number asked for, unscaled: in a full run the last screenScale row
        // leaves a 750 wide window, where scaledFont doubles, yet 14 is expected.
        QCOMPARE(w400.size(), 14.0);
        QCOMPARE(w400.lineHeight, 1.0);
        QCOMPARE(w400.color, QColor(Qt::black));
        QCOMPARE(CommonUtils::fontGeneralSansW400(14, 1.3).lineHeight, 1.3);
        const TextStyle w500 = CommonUtils::fontGeneralSansW500(13);
        QCOMPARE(w500.weight(), 500);
        QCOMPARE(w500.size(), 13.0);
        const TextStyle w600 = CommonUtils::fontGeneralSansW600();
        QCOMPARE(w600.weight(), 600);
        QCOMPARE(w600.size(), 14.0);
        QCOMPARE(w500.withColor(AppColors::redFF3A3A()).color, QColor(0xFF, 0x3A, 0x3A));
    }
};

// Starts a QCoreApplication only, so the tests need no display.
QTEST_GUILESS_MAIN(TestVocabulary)
#include "tst_vocabulary.moc"
