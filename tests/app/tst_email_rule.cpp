/*
 * Checks which e-mail addresses the client accepts and how the e-mail and code steps of its
 * sign-in treat good and bad answers. Fixed and generated addresses go to isAcceptableEmail, the
 * generated ones being judged by ruleAccepts, a second form of the rule kept here. The controller
 * tests point the shared configuration at a server of their own before they build a controller,
 * then run its coroutine to the end with awaitTask and look at the returned message, where no
 * message means success. main runs the three test classes in one process and joins their results.
 */
#include "app/backend_config.h"
#include "devbackend/dev_backend.h"
#include "fault_server.h"
#include "screen/entrance/email_validator.h"
#include "screen/entrance/entrance_controller.h"
#include "screen/entrance/verify_email_controller.h"
#include "service/restful_data_provider.h"
#include "test_support.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QtTest>

class TestEmailRule : public QObject {
    Q_OBJECT

private slots:
    void addresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        const QString local64 = QString(64, QLatin1Char('a'));
        QTest::newRow("plain") << "user@example.com" << true;
        QTest::newRow("dotted local part and subdomain") << "first.last@mail.example.org" << true;
        QTest::newRow("specials") << "a!#$%&'*+-/=?^_`{|}~@example.com" << true;
        QTest::newRow("upper case") << "User@Example.COM" << true;
        QTest::newRow("outside ASCII") << "jürgen@bücher.example" << true;
        QTest::newRow("quoted with an escaped quote") << "\"john\\\"doe\"@example.com" << true;
        QTest::newRow("blank before") << " user@example.com" << false;
        QTest::newRow("blank after") << "user@example.com " << false;
        QTest::newRow("single label domain") << "user@localhost" << false;
        QTest::newRow("domain ends with a digit") << "user@example.c0m1" << false;
        QTest::newRow("last label of one letter") << "user@example.c" << false;
        QTest::newRow("leading dot") << ".user@example.com" << false;
        QTest::newRow("trailing dot") << "user.@example.com" << false;
        QTest::newRow("double dot") << "us..er@example.com" << false;
        QTest::newRow("label ends with a hyphen") << "user@exa-.com" << false;
        QTest::newRow("label starts with a hyphen") << "user@-exa.com" << false;
        QTest::newRow("nothing after the at sign") << "user@" << false;
        QTest::newRow("no at sign") << "user.example.com" << false;
        QTest::newRow("local part of 64") << local64 + "@example.com" << true;
        QTest::newRow("local part of 65") << local64 + "a@example.com" << false;
        // 2 + 249 + 4 makes 255 characters, one over the 254 that ruleAccepts allows; the label of
        // 249 letters is over its limit of 63 as well.
        QTest::newRow("255 characters") << "a@" + QString(249, QLatin1Char('b')) + ".com" << false;
        QTest::newRow("IPv4 literal") << "user@[192.168.1.10]" << true;
        QTest::newRow("IPv4 literal with 256") << "user@[192.168.1.256]" << false;
        // Four valid numbers, but with its brackets the literal has 9 characters and ruleAccepts
        // asks for at least 10.
        QTest::newRow("IPv4 literal too short") << "user@[1.2.3.4]" << false;
        QTest::newRow("IPv6 literal") << "user@[IPv6:2001:db8::1]" << true;
        QTest::newRow("IPv6 literal in lower case") << "user@[ipv6:2001:db8:0:0:0:0:0:1]" << true;
        // The dotted tail counts as two groups, so with ffff three are written and the double
        // colon fills the rest.
        QTest::newRow("IPv6 with dotted tail") << "user@[IPv6:::ffff:192.0.2.1]" << true;
        QTest::newRow("IPv6 with two double colons") << "user@[IPv6:2001::db8::1]" << false;
        QTest::newRow("literal with text after") << "user@[192.168.1.10]x" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("right-to-left mark") << "user\u200F@example.com" << false;
        QTest::newRow("zero-width space in the domain") << "user@exam\u200Bple.com" << false;
        QTest::newRow("control character in quotes") << "\"a\x01b\"@example.com" << false;
        QTest::newRow("two pasted lines") << "user@example.com\nother@example.com" << false;
        QTest::newRow("very long") << QString(100000, QLatin1Char('a')) + "@example.com" << false;
    }

    void addresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptableEmail(text), accepted);
    }

    // Generated addresses, judged by the rule written again as regular expressions.
    void generatedAddressesAgreeWithTheRule()
    {
        const QStringList localPieces{"a", "Zz", "09", "!#$%&'*+-/=?^_`{|}~",        "\u00fc", "\"q\\\"x\"", "\"a@b\"", ".", "..", "\u200f",
                                      " ", "\n", "(",  QString(30, QLatin1Char('l'))};
        const QStringList domainPieces{
            "example", "b-c", "-x", "x-", "\u00fc", "1", "c0", ".", "..", "com", "c", "[", QString(40, QLatin1Char('d'))};
        const QStringList ipv6Prefixes{"IPv6:", "ipv6:", "iPv6:", "", "IPv4:"};
        // The fixed seed gives every run of a build the same addresses, so a failing text comes up
        // again.
        QRandomGenerator random(20261214);
        const auto pick = [&random](const QStringList &from) { return from.at(random.bounded(from.size())); };
        int accepted = 0;
        for (int n = 0; n < 100000; ++n) {
            QString text;
            for (int k = 1 + random.bounded(3); k > 0; --k)
                text += pick(localPieces);
            if (random.bounded(10) > 0)
                text += QLatin1Char('@');
            if (random.bounded(4) == 0) {
                text += QLatin1Char('[') + (random.bounded(3) == 0 ? ipv4(random) : pick(ipv6Prefixes) + ipv6(random)) + QLatin1Char(']')
                    + (random.bounded(20) == 0 ? QStringLiteral("x") : QString());
            } else {
                // The dot goes in front of a piece, but not of the last one. With three pieces,
                // example, .b-c and com give example.b-ccom, which is a good domain; a dot before
                // the first piece gives an empty label, which is not.
                for (int k = 1 + random.bounded(5); k > 0; --k)
                    text += (k > 1 && random.bounded(3) != 0 ? QStringLiteral(".") : QString()) + pick(domainPieces);
            }
            const bool expected = ruleAccepts(text);
            accepted += expected;
            QVERIFY2(isAcceptableEmail(text) == expected, qPrintable(text));
        }
        // Without this floor of 2 in 100 the comparison could pass on rejections alone and say
        // nothing about accepted forms.
        QVERIFY2(accepted > 2000, "too few acceptable addresses were generated to judge");
    }

private:
    // Four numbers, now and then three or five, now and then one above 255.
    static QString ipv4(QRandomGenerator &random)
    {
        QStringList numbers;
        for (int k = random.bounded(10) == 0 ? 3 + 2 * random.bounded(2) : 4; k > 0; --k)
            numbers << QString::number(random.bounded(random.bounded(8) == 0 ? 300 : 256));
        return numbers.join(QLatin1Char('.'));
    }

    // Zero to nine groups, a double colon somewhere or nowhere, now and then a dotted tail.
    static QString ipv6(QRandomGenerator &random)
    {
        const int groups = random.bounded(10);
        // -1 means no double colon; otherwise it stands before the group with this index, or after
        // the last group when gap equals groups. With two groups, 0 gives ::a:b, 1 gives a::b and
        // 2 gives a:b::.
        const int gap = random.bounded(3) == 0 ? -1 : random.bounded(groups + 1);
        QString text;
        for (int i = 0; i < groups; ++i) {
            text += i == gap ? QStringLiteral("::") : i > 0 ? QStringLiteral(":") : QString();
            // Up to 0x10fff, so values from 0x10000 print as five hex digits, one more than a
            // group may have.
            text += QString::number(random.bounded(0x11000), 16);
        }
        if (gap == groups)
            text += QStringLiteral("::");
        if (random.bounded(4) == 0)
            text += (text.isEmpty() || text.endsWith(QLatin1Char(':')) ? QString() : QStringLiteral(":")) + ipv4(random);
        return text;
    }

    // Splits off a dotted tail, counts it as two groups, then counts the groups on each side of
    // the double colon. Without a double colon there must be exactly eight; with one at most
    // seven, since it has to stand for at least one group. Two double colons make three halves and
    // fail whatever the count.
    static bool isIPv6Text(const QString &text)
    {
        static const QRegularExpression groups(QStringLiteral("^(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4})*)?$"));
        static const QRegularExpression v4(QStringLiteral("^(.*?):?((?:\\d{1,3}\\.){3}\\d{1,3})$"));
        QString hex = text;
        int extra = 0;
        const auto dotted = v4.match(text);
        if (dotted.hasMatch() && text.contains(QLatin1Char(':'))) {
            if (!isIPv4Text(dotted.captured(2)))
                return false;
            hex = text.left(text.size() - dotted.captured(2).size());
            if (hex.endsWith(QLatin1Char(':')) && !hex.endsWith(QStringLiteral("::")))
                hex.chop(1);
            extra = 2;
        }
        const QStringList halves = hex.split(QStringLiteral("::"));
        int count = extra;
        for (const QString &half : halves) {
            if (!groups.match(half).hasMatch())
                return false;
            count += half.isEmpty() ? 0 : int(half.count(QLatin1Char(':'))) + 1;
        }
        return halves.size() == 1 ? count == 8 : halves.size() == 2 && count <= 7;
    }

    static bool isIPv4Text(const QString &text)
    {
        static const QRegularExpression v4(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
        const auto m = v4.match(text);
        if (!m.hasMatch())
            return false;
        for (int i = 1; i <= 4; ++i)
            if (m.captured(i).toInt() > 255)
                return false;
        return true;
    }

    // A change to the rule in isAcceptableEmail has to be made here too, or the generated test
    // stops at the first text the two judge differently.
    static bool ruleAccepts(const QString &text)
    {
        // Control, format, line separator and paragraph separator characters are refused before
        // the other patterns run. The label pattern relies on that, because $ also matches before
        // a final line break.
        static const QRegularExpression invisible(QStringLiteral("[\\p{Cc}\\p{Cf}\\p{Zl}\\p{Zp}]"));
        // Group 1 is the local part, quoted or made of dot-separated runs, and group 2 is what
        // follows its at sign. Inside quotes an at sign is ordinary, so "a@b"@example.com splits
        // at the second one.
        static const QRegularExpression shape(QStringLiteral("^(\"(?:\\\\.|[^\"\\\\])*\"|[A-Za-z0-9!#$%&'*+\\-/=?^_`{|}~\\x{80}-\\x{FFFF}]+"
                                                             "(?:\\.[A-Za-z0-9!#$%&'*+\\-/=?^_`{|}~\\x{80}-\\x{FFFF}]+)*)@(.+)$"),
                                              QRegularExpression::DotMatchesEverythingOption);
        static const QRegularExpression label(
            QStringLiteral("^[A-Za-z0-9\\x{80}-\\x{FFFF}](?:[A-Za-z0-9\\x{80}-\\x{FFFF}-]*[A-Za-z0-9\\x{80}-\\x{FFFF}])?$"));
        if (text.isEmpty() || text.size() > 254 || invisible.match(text).hasMatch())
            return false;
        const auto m = shape.match(text);
        if (!m.hasMatch() || m.captured(1).size() > 64)
            return false;
        const QString rest = m.captured(2);
        if (rest.startsWith(QLatin1Char('['))) {
            if (rest.size() < 10 || !rest.endsWith(QLatin1Char(']')))
                return false;
            const QString inner = rest.mid(1, rest.size() - 2);
            // The prefix is five characters long: IPv6:2001:db8::1 becomes 2001:db8::1. Text
            // without it has to be dotted IPv4, so a wrong prefix such as IPv4: fails there.
            return rest.contains(QStringLiteral("ipv6:"), Qt::CaseInsensitive) ? isIPv6Text(inner.mid(5)) : isIPv4Text(inner);
        }
        const QStringList labels = rest.split(QLatin1Char('.'));
        // A closing dot leaves an empty last label, caught here by its length. The shape pattern
        // asks for at least one character after the at sign, so back() has something to return.
        if (labels.size() < 2 || labels.last().size() < 2 || rest.back().isDigit())
            return false;
        for (const QString &l : labels)
            if (l.size() > 63 || !label.match(l).hasMatch())
                return false;
        return true;
    }
};

// The e-mail step of the sign-in screen against the development backend.
class TestEmailSignIn : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { awaitTask(RestfulDataProvider::shared().initProvider()); }

    void validationComesFirst_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << ""
                               << "Please enter email to continue";
        QTest::newRow("blank after") << "user@example.com "
                                     << "Please enter a valid email to continue";
    }

    void validationComesFirst()
    {
        QFETCH(QString, email);
        QFETCH(QString, message);
        FaultServer server; // nothing may reach it
        useBackendAt(server.baseUrl());
        EntranceController controller;
        QCOMPARE(awaitTask(controller.signInWithEmail(email)), std::optional<QString>(message));
        // Gives a request sent by mistake time to arrive; checked at once, the list could be empty
        // just because the event loop had not run.
        QTest::qWait(50);
        QVERIFY(server.requests().isEmpty());
    }

    void codeIsSent()
    {
        devbackend::DevBackend backend;
        QVERIFY(backend.listen());
        useBackendAt(backend.baseUrl().toString());
        EntranceController controller;
        QCOMPARE(awaitTask(controller.signInWithEmail(QStringLiteral("user@example.com"))), std::nullopt);
        QVERIFY(controller.otpToken);
        QVERIFY(backend.lastCodeFor(QStringLiteral("user@example.com")));
    }

    void failedCodeRequestKeepsTheToken()
    {
        FaultServer server;
        // The token request succeeds; the code request gets the same answer, without "success".
        server.setReply(FaultServer::http(200, "application/json", R"({"token":"t1"})"));
        useBackendAt(server.baseUrl());
        EntranceController controller;
        QCOMPARE(awaitTask(controller.signInWithEmail(QStringLiteral("user@example.com"))),
                 std::optional<QString>(QStringLiteral("Something went wrong. Please try again later")));
        // The token was stored before the code request failed, and it stays even though the user
        // gets an error message.
        QCOMPARE(controller.otpToken, std::optional<QString>(QStringLiteral("t1")));
    }

    void restErrorMessageIsShown()
    {
        FaultServer server;
        server.setReply(FaultServer::http(503, "application/json", "{}"));
        useBackendAt(server.baseUrl());
        EntranceController controller;
        const auto message = awaitTask(controller.signInWithEmail(QStringLiteral("user@example.com")));
        QVERIFY(message && message->contains(QStringLiteral("503")));
    }
};

// The code step's controller against answers the development backend never gives.
class TestCodeVerification : public QObject {
    Q_OBJECT

    static VerifyEmailController *controller()
    {
        auto *c = new VerifyEmailController;
        c->prepare(QStringLiteral("user@example.com"), QStringLiteral("t1"));
        return c;
    }

private slots:
    void initTestCase() { awaitTask(RestfulDataProvider::shared().initProvider()); }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("verifyMessage"); // a part of it
        QTest::addColumn<QString>("resendMessage"); // empty: sent
        const QString generic = QStringLiteral("Something went wrong. Please try again later");
        QTest::newRow("refused") << FaultServer::http(200, "application/json", R"({"success":false})") << generic << generic;
        // Resending needs only success, verifying needs more than that, so one reply gives two
        // different outcomes.
        QTest::newRow("success without a code")
            << FaultServer::http(200, "application/json", R"({"success":true})") << generic << QString();
        QTest::newRow("server error") << FaultServer::http(500, "application/json", "{}") << "500"
                                      << "500";
    }

    void answers()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, verifyMessage);
        QFETCH(QString, resendMessage);
        FaultServer server;
        server.setReply(reply);
        useBackendAt(server.baseUrl());
        std::unique_ptr<VerifyEmailController> c(controller());

        const auto verified = awaitTask(c->verifyOtp(QStringLiteral("123456")));
        QVERIFY(verified);
        QVERIFY2(verified->contains(verifyMessage), qPrintable(*verified));
        QVERIFY(server.lastBody().contains(R"("otp":"123456")"));

        const auto resent = awaitTask(c->resendOtp());
        // An empty expected part is contained in anything, so for a code that was sent it is the
        // next line that demands no message.
        QCOMPARE(resent.value_or(QString()).contains(resendMessage), true);
        QCOMPARE(resent.has_value(), !resendMessage.isEmpty());
        QVERIFY(server.lastBody().contains(R"("token":"t1")"));
    }

    // Not an answer of the account service: passed on, so the screen shows no sentence.
    void garbageIsNotAMessage()
    {
        FaultServer server;
        server.setReply(FaultServer::http(200, "text/html", "<html>maintenance</html>"));
        useBackendAt(server.baseUrl());
        std::unique_ptr<VerifyEmailController> c(controller());
        bool threw = false;
        try {
            // The exception comes out of awaitTask; a returned message, even an error text, fails
            // the test.
            awaitTask(c->verifyOtp(QStringLiteral("123456")));
        } catch (const std::exception &) {
            threw = true;
        }
        QVERIFY(threw);
    }
};

// The results are joined with | and not ||, so that a failing class does not keep the others from
// running; the exit code is zero only when no test failed.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestEmailRule rule;
    TestEmailSignIn signIn;
    TestCodeVerification code;
    return QTest::qExec(&rule, argc, argv) | QTest::qExec(&signIn, argc, argv) | QTest::qExec(&code, argc, argv);
}
#include "tst_email_rule.moc"
