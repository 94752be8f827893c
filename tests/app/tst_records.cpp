/*
 * Checks how server answers in JSON become location and WireGuard configuration records, and how
 * these are written back. Absent or null members turn into empty optionals, while members of the
 * wrong type make fromJson() throw DecodingError. The tables feed raw JSON text through Qt's
 * parser first, because the exact spelling of a number decides whether it fits an integer member.
 */
#include "model/decoding_error.h"
#include "model/supported_location.h"
#include "model/wireguard_config.h"

#include <QJsonDocument>
#include <QtTest>

#include <limits>

namespace {
// Text that does not parse gives an empty object rather than an error, so a slip in a literal
// shows up as missing members.
QJsonObject parse(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}
} // namespace

class TestRecords : public QObject {
    Q_OBJECT

private slots:
    void locations()
    {
        const auto empty = RequestLocationResponse::fromJson(parse(R"({"entries":[],"metadata":null})"));
        // An empty list and a null one stay distinct: the first gives a list without entries, the
        // second no list at all.
        QVERIFY(empty.entries && empty.entries->isEmpty());
        QVERIFY(!empty.metadata);
        QVERIFY(!RequestLocationResponse::fromJson(parse(R"({"entries":null})")).entries);
        const auto noCountry = RequestLocationResponse::fromJson(parse(R"({"entries":[{"country":null},{"other":1}]})"));
        // Entries without a usable country are kept, whether it is null or absent, and unknown
        // keys are ignored.
        QCOMPARE(noCountry.entries->size(), 2);
        QVERIFY(!noCountry.entries->first().country);
        const QJsonObject map =
            SupportedLocationCountry{QStringLiteral("DE"), QStringLiteral("Germany"), std::nullopt, QStringLiteral("https://x/de.svg")}
                .toJson();
        QCOMPARE(map.value(QStringLiteral("map")).toString(), QStringLiteral("https://x/de.svg"));
        // An empty optional is written as an explicit null. If the key were left out, value()
        // would give Undefined, for which isNull() is false.
        QVERIFY(map.value(QStringLiteral("icon")).isNull());
    }

    void configuration()
    {
        const auto config = WireGuardConfig::fromJson(parse(R"({
            "interface": {"address": ["10.0.0.2/32", 10, null], "dns": [], "mtu": 1420, "table": null, "private_key": "K"},
            "peers": [{"allowed_ips": ["0.0.0.0/0"], "endpoint": "h:51820", "persistent_keepalive": 25}],
            "metadata": {"created_at": 1, "expires_at": 2, "name": "n", "extra": true}})"));
        // Numbers and nulls in a list of texts are turned into text instead of being refused, so
        // 10 becomes "10" and null becomes "null".
        QCOMPARE(*config.interface->address, (QStringList{QStringLiteral("10.0.0.2/32"), QStringLiteral("10"), QStringLiteral("null")}));
        QCOMPARE(config.interface->mtu, std::optional<qint64>(1420));
        QCOMPARE(config.interface->privateKey, std::optional<QString>(QStringLiteral("K")));
        QCOMPARE(config.peers->first().persistentKeepalive, std::optional<qint64>(25));
        QVERIFY(!config.peers->first().presharedKey);
        QCOMPARE(config.metadata->expiresAt, std::optional<qint64>(2));
        // Round trip through toJson, private key included.
        QCOMPARE(WireGuardConfig::fromJson(config.toJson()), config);
        // Read from the JSON itself, so this does not depend on the record's comparison covering
        // the key.
        QCOMPARE(config.toJson().value(QStringLiteral("interface")).toObject().value(QStringLiteral("private_key")).toString(),
                 QStringLiteral("K"));
    }

    // A number from the server reaches an integer member only when it is one, exactly,
    // within 64 bits; anything else is refused like a member of the wrong type.
    void integerMembers_data()
    {
        // Kept as text so that the parser sees the exact digits; a C++ double would already have
        // rounded some of them.
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<qint64>("value");
        QTest::newRow("zero") << QByteArray("0") << true << qint64(0);
        QTest::newRow("negative zero") << QByteArray("-0.0") << true << qint64(0);
        // Exponent notation does not matter as long as the value is whole: 1.42e3 is 1420.
        QTest::newRow("with exponent") << QByteArray("1.42e3") << true << qint64(1420);
        QTest::newRow("largest") << QByteArray("9223372036854775807") << true << std::numeric_limits<qint64>::max();
        QTest::newRow("smallest") << QByteArray("-9223372036854775808") << true << std::numeric_limits<qint64>::min();
        // This is 2^53 + 1. Passing through a double would turn it into 9007199254740992, so it
        // has to be read as an integer all the way.
        QTest::newRow("beyond a double's precision") << QByteArray("9007199254740993") << true << qint64(9007199254740993);
        // One more than the largest qint64. That maximum rounds up to 2^63 as a double, so a range
        // check done in doubles has to exclude the bound itself.
        QTest::newRow("2^63") << QByteArray("9223372036854775808") << false << qint64(0);
        QTest::newRow("-1e19") << QByteArray("-1e19") << false << qint64(0);
        QTest::newRow("1e19") << QByteArray("1e19") << false << qint64(0);
        QTest::newRow("1e300") << QByteArray("1e300") << false << qint64(0);
        QTest::newRow("-1e300") << QByteArray("-1e300") << false << qint64(0);
        QTest::newRow("largest double") << QByteArray("1.7976931348623157e308") << false << qint64(0);
        QTest::newRow("a fraction") << QByteArray("1420.5") << false << qint64(0);
        // Not zero, though rounding would make it so; it has to be refused like any other
        // fraction.
        QTest::newRow("a tiny fraction") << QByteArray("1e-300") << false << qint64(0);
    }

    void integerMembers()
    {
        QFETCH(QByteArray, number);
        QFETCH(bool, decodes);
        QFETCH(qint64, value);
        QJsonParseError error{};
        const QJsonObject object = QJsonDocument::fromJson(R"({"interface":{"mtu":)" + number + "}}", &error).object();
        // The JSON has to be valid, so that a refusal below comes from the decoding and not from
        // the parser.
        QCOMPARE(error.error, QJsonParseError::NoError);
        if (!decodes) {
            // The value column is only a filler in the rows that are refused.
            QVERIFY_THROWS_EXCEPTION(DecodingError, WireGuardConfig::fromJson(object));
            return;
        }
        QCOMPARE(WireGuardConfig::fromJson(object).interface->mtu, std::optional<qint64>(value));
    }

    void numbersInTextListsAreWrittenOut()
    {
        const auto config = WireGuardConfig::fromJson(parse(R"({"interface":{"address":[1e300, -1e300, 9223372036854775807, 2.5]}})"));
        // Numbers that are not integers are written with up to 17 significant digits, which shows
        // the rounding in 1e300 but leaves 2.5 short. The largest qint64 keeps all its digits, so
        // it is not converted through a double.
        QCOMPARE(*config.interface->address,
                 (QStringList{QStringLiteral("1.0000000000000001e+300"), QStringLiteral("-1.0000000000000001e+300"),
                              QStringLiteral("9223372036854775807"), QStringLiteral("2.5")}));
    }

    void wrongTypes_data()
    {
        QTest::addColumn<QByteArray>("json");
        // Chooses the decoder: the two records have different top-level members, so a row given to
        // the other one would not reach the member it is about.
        QTest::addColumn<bool>("location"); // else a configuration
        QTest::newRow("code a number") << QByteArray(R"({"entries":[{"country":{"code":1}}]})") << true;
        QTest::newRow("entries an object") << QByteArray(R"({"entries":{}})") << true;
        QTest::newRow("entry not an object") << QByteArray(R"({"entries":["DE"]})") << true;
        QTest::newRow("total_count a text") << QByteArray(R"({"metadata":{"total_count":"5"}})") << true;
        QTest::newRow("mtu a text") << QByteArray(R"({"interface":{"mtu":"1420"}})") << false;
        QTest::newRow("mtu a fraction") << QByteArray(R"({"interface":{"mtu":1420.5}})") << false;
        QTest::newRow("address a text") << QByteArray(R"({"interface":{"address":"10.0.0.2"}})") << false;
        QTest::newRow("peers an object") << QByteArray(R"({"peers":{}})") << false;
        // Lists of texts accept numbers and nulls, but an object inside one is refused.
        QTest::newRow("allowed_ips holding an object") << QByteArray(R"({"peers":[{"allowed_ips":[{}]}]})") << false;
    }

    void wrongTypes()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, location);
        // Only the types are wrong in these rows; the JSON itself is well formed, so the object
        // reaches the decoder with the bad member in it.
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        if (location)
            QVERIFY_THROWS_EXCEPTION(DecodingError, RequestLocationResponse::fromJson(object));
        else
            QVERIFY_THROWS_EXCEPTION(DecodingError, WireGuardConfig::fromJson(object));
    }
};

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
