#include "app/backend_config.h"
#include "devbackend/dev_backend.h"
#include "fault_server.h"
#include "screen/entrance/entrance_controller.h"
#include "service/restful_data_provider.h"
#include "test_support.h"
#include "utils/email_validator.h"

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
        QTest::newRow("255 characters") << "a@" + QString(249, QLatin1Char('b')) + ".com" << false;
        QTest::newRow("IPv4 literal") << "user@[192.168.1.10]" << true;
        QTest::newRow("IPv4 literal with 256") << "user@[192.168.1.256]" << false;
        QTest::newRow("IPv4 literal too short") << "user@[1.2.3.4]" << false;
        QTest::newRow("IPv6 literal") << "user@[IPv6:2001:db8::1]" << true;
        QTest::newRow("IPv6 literal in lower case") << "user@[ipv6:2001:db8:0:0:0:0:0:1]" << true;
        QTest::newRow("IPv6 with dotted tail") << "user@[IPv6:::ffff:192.0.2.1]" << true;
        QTest::newRow("IPv6 with two double colons") << "user@[IPv6:2001::db8::1]" << false;
        QTest::newRow("literal with text after") << "user@[192.168.1.10]x" << false;
        QTest::newRow("empty") << "" << false;
    }

    void addresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(isAcceptableEmail(text), accepted);
    }
};

// The e-mail step of the sign-in screen against the development backend.
class TestEmailSignIn : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        awaitTask(RestfulDataProvider::shared().initProvider());
    }

    void validationComesFirst_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty") << "" << "Please enter email to continue";
        QTest::newRow("blank after") << "user@example.com " << "Please enter a valid email to continue";
    }

    void validationComesFirst()
    {
        QFETCH(QString, email);
        QFETCH(QString, message);
        FaultServer server; // nothing may reach it
        useBackendAt(server.baseUrl());
        EntranceController controller;
        QCOMPARE(awaitTask(controller.signInWithEmail(email)), std::optional<QString>(message));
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

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestEmailRule rule;
    TestEmailSignIn signIn;
    return QTest::qExec(&rule, argc, argv) | QTest::qExec(&signIn, argc, argv);
}
#include "tst_email_rule.moc"
