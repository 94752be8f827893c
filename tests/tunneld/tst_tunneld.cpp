/*
 * Exercises the tunnel service from its text checks up to requests over its local socket. The
 * first class feeds tables of text to the configuration check, the name check and the two parsers
 * of WireGuard's figures. The later ones run a service, mostly in this process with a simulated
 * driver and firewall, and talk to it as clients that send a JSON object and collect stage events
 * and answers by id. Service and test then share one event loop, so waiting has to go through
 * QTRY_*, qWait or qWaitFor; a blocking call would stop the service too. main() picks the classes
 * from the environment, because the real-peer runs use a service started beforehand.
 */
#include "real_peer.h"
#include "tunneld/service_client.h"
#include "tunneld/tunnel_service.h"
#include "tunneld/wg_quick_check.h"
#include "tunneld/wg_show_dump.h"

#include <QCoroTimer>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <grp.h>
#include <net/if.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Stands for the private and the public key alike in config(), so replacing it in a rendered text
// changes both. It has 44 base64 characters, the length of a 32-byte WireGuard key, and
// wgQuickCheck() searches the refusal reasons for it.
const QString kKey = QStringLiteral("YEocP0e2o1WT5GlvBvQzVF7EeR6z9aCk8ANq5ojnO3U=");
// Renders a configuration the check accepts, with room for a row's own lines. extraInterface ends
// the [Interface] section and extraPeer ends the whole text, so the latter can also open a further
// section. Both must bring their own line break. The three values go in through one arg() call, so
// a percent sign inside an extra, as in "fe80::2%eth0", is not taken for a placeholder.
QString config(const QString &extraInterface = {}, const QString &extraPeer = {})
{
    return QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = 10.66.0.2/32, fd00::2/128\nDNS = 10.66.0.1\nMTU = 1420\n%2"
                          "\n[Peer]\nPublicKey = %1\nAllowedIPs = 10.66.0.0/24\nEndpoint = 203.0.113.7:51820\n"
                          "PersistentKeepalive = 25\n%3")
        .arg(kKey, extraInterface, extraPeer);
}
} // namespace

// Table-driven checks of plain functions: no service, socket or root is needed here. Each _data()
// function fills the rows for the test of the same name, and the two figure parsers share their
// columns and their comparison.
class TestTunneld : public QObject {
    Q_OBJECT

    // The table of a parser of WireGuard's figures: its input, then what it should read.
    static void figureColumns(const char *input)
    {
        // The caller names the first column, and its test must QFETCH the input under that same
        // name: "dump" for one parser, "answer" for the other.
        QTest::addColumn<QByteArray>(input);
        QTest::addColumn<bool>("readable");
        QTest::addColumn<qint64>("received");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("age"); // -1: no handshake
    }

    // The figures a parser read, against the current row of figureColumns()'s table.
    static void compareFigures(const std::optional<tunneld::PeerFigures> &figures)
    {
        // QFETCH finds the columns of the row now running by name, so it works from a helper as
        // well. A failed QCOMPARE returns from this helper alone, which is why the callers do
        // nothing after calling it.
        QFETCH(bool, readable);
        QFETCH(qint64, received);
        QFETCH(qint64, sent);
        QFETCH(qint64, age);
        QCOMPARE(figures.has_value(), readable);
        // An unreadable input has no figures to compare. The zeros and the -1 in such rows only
        // fill the columns.
        if (!figures)
            return;
        QCOMPARE(figures->receivedBytes, received);
        QCOMPARE(figures->sentBytes, sent);
        // An absent handshake is turned into -1 so that it can be compared in one integer column.
        // A real age of 0 therefore stays distinct from "none".
        QCOMPARE(figures->secondsSinceHandshake.value_or(-1), age);
    }

private slots:
    // Accepted rows show what must keep working, refused ones what must never reach wg-quick:
    // hooks that run commands, settings the client does not render, and values with shell
    // characters. A new row usually changes one thing in config(), so that a refusal can have only
    // that cause.
    void wgQuickCheck_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("what the client renders") << config() << true;
        QTest::newRow("preshared key and IPv6 endpoint") << config({}, QStringLiteral("PresharedKey = %1\n").arg(kKey)) << true;
        QTest::newRow("PostUp runs a command") << config(QStringLiteral("PostUp = touch /tmp/owned\n")) << false;
        QTest::newRow("PreDown in a peer") << config({}, QStringLiteral("PreDown = id\n")) << false;
        QTest::newRow("SaveConfig") << config(QStringLiteral("SaveConfig = true\n")) << false;
        QTest::newRow("Table") << config(QStringLiteral("Table = off\n")) << false;
        // The replacement hits PrivateKey and PublicKey together, since both are rendered from
        // kKey.
        QTest::newRow("short key") << QString(config()).replace(kKey, QStringLiteral("abc=")) << false;
        QTest::newRow("address with a command") << config(QStringLiteral("Address = 10.0.0.1/32; reboot\n")) << false;
        QTest::newRow("endpoint without port") << QString(config()).replace(QStringLiteral(":51820"), QString()) << false;
        QTest::newRow("second interface") << config() + QStringLiteral("[Interface]\n") << false;
        QTest::newRow("no peer") << QStringLiteral("[Interface]\nPrivateKey = %1\n").arg(kKey) << false;
        // There is no line feed before PostUp, so split at line feeds it is part of the Address
        // line. A check that looked only at how each line begins would see a harmless key there.
        QTest::newRow("PostUp after a carriage return")
            << config(QStringLiteral("Address = 10.0.0.2/32\rPostUp = touch /tmp/owned\n")) << false;
        // Goes with "keys in any case" below: the case of a key matters neither for accepting a
        // known one nor for refusing a hook.
        QTest::newRow("postup in lower case") << config(QStringLiteral("postup = touch /tmp/owned\n")) << false;
        QTest::newRow("PostUp with extra blanks") << config(QStringLiteral("   PostUp   =   touch /tmp/owned  \n")) << false;
        // The extra text comes after the peer, so this opens a second [Interface] at the end of
        // the file. A check that inspected the first section alone would miss the hook.
        QTest::newRow("PostUp after a second header") << config({}, QStringLiteral("[Interface]\nPostUp = id\n")) << false;
        QTest::newRow("PostUp in a new peer section") << config({}, QStringLiteral("[Peer]\nPostUp = id\n")) << false;
        QTest::newRow("keys in any case") << QString(config()).replace(QStringLiteral("PublicKey"), QStringLiteral("publickey")) << true;
        QTest::newRow("comment after a value") << config(QStringLiteral("MTU = 1400 # smaller\n")) << true;
        QTest::newRow("FwMark") << config(QStringLiteral("FwMark = 51820\n")) << false;
        QTest::newRow("ListenPort") << config(QStringLiteral("ListenPort = 51820\n")) << false;
        QTest::newRow("DNS wildcard") << config(QStringLiteral("DNS = *\n")) << false;
        QTest::newRow("DNS search domain") << config(QStringLiteral("DNS = 10.66.0.1, corp.example\n")) << true;
        QTest::newRow("DNS with command substitution") << config(QStringLiteral("DNS = $(id)\n")) << false;
        QTest::newRow("byte-order mark") << QChar(0xFEFF) + config() << false;
        // QStringLiteral takes its length from the literal's size, not from the first NUL, so the
        // zero character really is inside the text that is checked.
        QTest::newRow("NUL in a value") << config(QStringLiteral("MTU = 1420\u0000\n")) << false;
        QTest::newRow("unknown section") << config() + QStringLiteral("[Hooks]\n") << false;
        // The scope after the percent sign may hold letters and digits. The rows that follow put a
        // pattern, an expansion, a parenthesis, a blank and nothing at all in the same place, and
        // each is refused.
        QTest::newRow("IPv6 scope of letters and digits") << config(QStringLiteral("Address = fe80::2%eth0/64\n")) << true;
        QTest::newRow("IPv6 scope with a pattern") << config(QStringLiteral("Address = fe80::1%*/64\n")) << false;
        QTest::newRow("IPv6 scope with an expansion") << config(QStringLiteral("Address = fe80::1%$x/64\n")) << false;
        QTest::newRow("IPv6 scope with a parenthesis") << config({}, QStringLiteral("AllowedIPs = fe80::1%(id)/128\n")) << false;
        QTest::newRow("IPv6 scope with a blank") << config(QStringLiteral("Address = fe80::1%a b/64\n")) << false;
        QTest::newRow("IPv6 empty scope") << config(QStringLiteral("Address = fe80::1%/64\n")) << false;
        // U+212A becomes an ordinary "k" when lowered by Unicode's rules, so a case-blind
        // comparison over all of Unicode would read this as PrivateKey. The escape takes exactly
        // four hex digits, which leaves "ey" as plain letters.
        QTest::newRow("a key with the Kelvin sign for its K")
            << QString(config()).replace(QStringLiteral("PrivateKey"), QStringLiteral("Private\u212Aey")) << false;
        // U+2003 counts as a blank for QChar::isSpace(), so a key cut with trimmed() would come
        // out as plain MTU. The row demands that the odd character be refused, not dropped.
        QTest::newRow("a key with a wide blank before its sign")
            << QString(config()).replace(QStringLiteral("MTU = "), QStringLiteral("MTU\u2003= ")) << false;
        // The complete configuration follows the stray line, so the only thing wrong is a key that
        // stands before the first section header.
        QTest::newRow("key outside a section") << QStringLiteral("PrivateKey = %1\n").arg(kKey) + config() << false;
    }

    // The check returns a reason when it refuses and nothing when it accepts, hence the negation
    // in the comparison. Accepted rows end there; refused ones also have their reason searched for
    // the key.
    void wgQuickCheck()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        const auto problem = tunneld::checkWgQuickConfig(text);
        QCOMPARE(!problem.has_value(), accepted);
        if (problem)
            QVERIFY2(!problem->contains(kKey), qPrintable(*problem)); // reasons never quote a key
    }

    // A valid name has the prefix "korvessa_vpn_" and then letters or digits. Linux allows 15
    // characters in an interface name, and the prefix takes 13, so two are left.
    void tunnelNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("country") << "korvessa_vpn_DE" << true;
        QTest::newRow("one letter") << "korvessa_vpn_X" << true;
        // 13 characters of prefix and three letters make 16, one more than an interface name can
        // have. "korvessa_vpn_DE" is exactly 15 and passes.
        QTest::newRow("too long for an interface") << "korvessa_vpn_DEU" << false;
        QTest::newRow("path") << "../../etc/passwd" << false;
        // These characters are legal in a wg-quick interface name and 12 of them fit the length,
        // yet the name is refused: what wg-quick would take is not enough here.
        QTest::newRow("wg-quick's characters") << "wg+0=a.b-c_d" << false;
        QTest::newRow("another interface") << "eth0" << false;
        QTest::newRow("digits") << "korvessa_vpn_42" << true;
        QTest::newRow("a sign after the prefix") << "korvessa_vpn_D-" << false;
        QTest::newRow("blank") << "korvessa vpn" << false;
        QTest::newRow("empty") << "" << false;
        // With the line break this is 15 characters, so the length does not give it away. In a
        // Perl-style pattern "$" also matches just before a final line break, so a pattern ending
        // in it would let this name through.
        QTest::newRow("final line break") << "korvessa_vpn_D\n" << false;
    }

    void tunnelNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(tunneld::isValidTunnelName(name), valid);
    }

    // "wg show <interface> dump": the interface's line (private key, public key, port,
    // fwmark), then per peer: key, preshared key, endpoint, allowed IPs, latest handshake,
    // received, sent, keepalive. The clock reads 1700000100.
    void wgShowDump_data()
    {
        // The input column is "dump", as wgShowDump() fetches it. Fields are separated by tabs.
        // The peer text below stops after the allowed IPs, and each row adds the last four fields:
        // handshake, received, sent, keepalive.
        figureColumns("dump");
        const QByteArray self = "cHJpdmF0ZQ==\tcHVibGlj\t51820\toff\n";
        const QByteArray peer = "cGVlcg==\t(none)\t10.99.0.2:51820\t10.66.0.1/32\t";
        QTest::newRow("no peer") << self << true << 0LL << 0LL << -1LL;
        QTest::newRow("handshake 0 means none") << self + peer + "0\t0\t148\t25\n" << true << 0LL << 148LL << -1LL;
        // The handshake was at 1700000059 and the clock reads 1700000100, so the age is 41
        // seconds.
        QTest::newRow("one peer") << self + peer + "1700000059\t1200\t3400\toff\n" << true << 1200LL << 3400LL << 41LL;
        // The last line counts even when nothing ends it, and gives the same figures as the row
        // before.
        QTest::newRow("without a final line break") << self + peer + "1700000059\t1200\t3400\toff" << true << 1200LL << 3400LL << 41LL;
        // Received is 1000 + 24 = 1024 and sent is 10 + 5 = 15. The age comes from the later
        // handshake, 1700000100 - 1700000090 = 10, whichever peer it belongs to.
        QTest::newRow("two peers: sums and the newest handshake")
            << self + peer + "1700000000\t1000\t10\toff\n" + peer + "1700000090\t24\t5\t25\n"
            << true << 1024LL << 15LL << 10LL;
        // The peer without a handshake still adds its bytes, 92 + 5 = 97 sent, but its 0 must not
        // be read as a time. The age is the other peer's 10 seconds.
        QTest::newRow("a peer that never shook hands beside one that did") << self + peer + "0\t0\t92\toff\n" + peer
                + "1700000090\t24\t5\t25\n" << true << 24LL << 97LL << 10LL;
        // This handshake lies 400 seconds ahead of the clock. The age is held at 0, because -400
        // would be no age and a negative number could be mistaken for "none".
        QTest::newRow("handshake after now (clock set back)") << self + peer + "1700000500\t1\t2\toff\n" << true << 1LL << 2LL << 0LL;
        // One bad peer line makes the whole dump unreadable. The parser does not return the sums
        // of whatever it could still understand.
        QTest::newRow("a peer line with a field missing") << self + peer + "1700000059\t1200\n" << false << 0LL << 0LL << -1LL;
        QTest::newRow("a counter that is not a number") << self + peer + "1700000059\tlots\t3400\toff\n" << false << 0LL << 0LL << -1LL;
        QTest::newRow("a negative counter") << self + peer + "1700000059\t-5\t3400\toff\n" << false << 0LL << 0LL << -1LL;
        // The first counter is already the largest qint64, and the second peer adds 1. The reading
        // has to be refused, since a wrapped sum would show up as a negative count.
        QTest::newRow("sums that overflow") << self + peer + "0\t9223372036854775807\t1\toff\n" + peer + "0\t1\t1\toff\n"
                                            << false << 0LL << 0LL << -1LL;
        // The first line must be the interface's, with its four fields. A peer line with eight
        // fields in that place is not skipped or counted as a peer.
        QTest::newRow("no interface line") << peer + "1700000059\t1200\t3400\toff\n" << false << 0LL << 0LL << -1LL;
        QTest::newRow("an error message") << QByteArray("Unable to access interface: No such device\n") << false << 0LL << 0LL << -1LL;
        QTest::newRow("nothing") << QByteArray() << false << 0LL << 0LL << -1LL;
    }

    void wgShowDump()
    {
        QFETCH(QByteArray, dump);
        // The clock is passed in, not read, which keeps the ages in the table fixed.
        compareFigures(tunneld::parseWgShowDump(dump, 1700000100));
    }

    // wireguard-go's answer to "get=1" on its control socket: the interface's keys, then
    // each peer's from its public_key on, then errno. The clock reads 1700000100.
    void controlSocketState_data()
    {
        // Same columns as for the dump, with the input under "answer". The two parsers read
        // different formats but must agree on sums, ages and what counts as unreadable.
        figureColumns("answer");
        const QByteArray self = "private_key=0a0b\nlisten_port=51820\n";
        // Builds one peer's block from the three values a row varies. The nanoseconds are always
        // 5, also beside a handshake of 0 seconds, and that row still expects no handshake: the
        // seconds alone decide.
        const auto peer = [](const char *handshake, const char *received, const char *sent) {
            return QByteArray("public_key=0c0d\nendpoint=[fd00::2]:51820\nlast_handshake_time_sec=") + handshake
                + "\nlast_handshake_time_nsec=5\nrx_bytes=" + received + "\ntx_bytes=" + sent
                + "\npersistent_keepalive_interval=25\nallowed_ip=10.66.0.1/32\n";
        };
        // Ends a complete answer: the result code and an empty line. Rows that leave it out stand
        // for an answer that stopped early.
        const QByteArray ok = "errno=0\n\n";
        QTest::newRow("no peer") << self + ok << true << 0LL << 0LL << -1LL;
        // Success with no other key is a readable answer with zero figures, whereas the empty
        // answer at the end of this table is unreadable.
        QTest::newRow("nothing at all but success") << ok << true << 0LL << 0LL << -1LL;
        QTest::newRow("handshake 0 means none") << self + peer("0", "0", "148") + ok << true << 0LL << 148LL << -1LL;
        QTest::newRow("one peer") << self + peer("1700000059", "1200", "3400") + ok << true << 1200LL << 3400LL << 41LL;
        QTest::newRow("two peers: sums and the newest handshake")
            << self + peer("1700000000", "1000", "10") + peer("1700000090", "24", "5") + ok << true << 1024LL << 15LL << 10LL;
        // The answer is complete, but its code is not 0, so there are no figures to trust.
        QTest::newRow("an error") << QByteArray("errno=19\n\n") << false << 0LL << 0LL << -1LL;
        // The peer's figures are all there, but without the errno line nobody can tell whether
        // more peers were to follow. The answer is refused, not taken as a total.
        QTest::newRow("cut off before its end") << self + peer("1700000059", "1200", "3400") << false << 0LL << 0LL << -1LL;
        QTest::newRow("a counter that is not a number") << self + peer("1700000059", "lots", "3400") + ok << false << 0LL << 0LL << -1LL;
        QTest::newRow("sums that overflow") << self + peer("0", "9223372036854775807", "1") + peer("0", "1", "1") + ok << false << 0LL
                                            << 0LL << -1LL;
        QTest::newRow("a line without a value") << self + "public_key\n" + ok << false << 0LL << 0LL << -1LL;
        QTest::newRow("nothing") << QByteArray() << false << 0LL << 0LL << -1LL;
    }

    void controlSocketState()
    {
        QFETCH(QByteArray, answer);
        compareFigures(tunneld::parseControlSocketState(answer, 1700000100));
    }
};

// Tells "not known" about the interface while asked to, as a flooded service would.
class UncertainDriver : public tunneld::SimulatedDriver {
public:
    // Returns an empty optional while the switch is on, which means "could not find out" as
    // opposed to a plain false.
    QCoro::Task<std::optional<bool>> isUp(QString name) override
    {
        if (uncertain)
            co_return std::nullopt;
        // Naming the base class makes the call bypass virtual dispatch. A plain isUp(name) would
        // come back to this override.
        QCoro::Task<std::optional<bool>> asking = SimulatedDriver::isUp(name);
        co_return co_await asking;
    }
    // Looked at anew in each call, so a test can turn it on and off while the service is running.
    bool uncertain = false;
};

// Each test starts its own service on a socket in its own temporary folder, so no tunnel or client
// carries over. Checks on events and answers wait with QTRY_*, which also keeps the service in
// this process going.
class TestTunnelService : public QObject {
    Q_OBJECT

private slots:
    // A client cannot take the service from the others: too many connections, a line
    // never finished, an answer never read, an id of any size.
    void limits()
    {
        // Declared before the service, so it is destroyed after it: the folder with the socket
        // outlives the service that listens there.
        QTemporaryDir dir;
        tunneld::ServiceLimits limits;
        // Three per user lies below five in all, so the fourth client of this user meets the
        // per-user limit while there is still room in the total.
        limits.connectionsPerUser = 3;
        limits.connections = 5;
        limits.unsentBytes = 64 * 1024;
        limits.idBytes = 64;
        limits.partialLineMs = 300;
        tunneld::TunnelService service(std::make_unique<tunneld::SimulatedDriver>(), std::make_unique<tunneld::SimulatedFirewall>(), {}, {},
                                       {}, std::chrono::seconds(5), limits);
        const QString path = dir.filePath(QStringLiteral("s.sock"));
        QVERIFY(service.listen(path));

        std::vector<std::unique_ptr<ServiceClient>> clients;
        // Waiting for the first stage shows that each client has been admitted before the next
        // connects. The three places are then surely taken when the fourth one tries.
        for (int n = 0; n < 3; ++n) {
            clients.push_back(std::make_unique<ServiceClient>(path));
            QTRY_COMPARE(clients.back()->stage(), QStringLiteral("disconnected"));
        }
        // One more of the same user is refused, and said so once: the next refusals within
        // ten seconds go unlogged.
        QTest::ignoreMessage(QtWarningMsg, "refused a client with uid 0 (too many clients of that user)");
        // The expected warning names uid 0, so this part counts on the test being run as root.
        // ignoreMessage() also fails the test if that warning does not come.
        ServiceClient fourth(path);
        QTRY_COMPARE(fourth.socket.state(), QLocalSocket::UnconnectedState);
        QVERIFY(fourth.messages.isEmpty());
        QTest::failOnWarning(QRegularExpression(QStringLiteral("refused a client")));
        // The ban on the warning is set only after the fourth client has been turned away, since
        // that refusal must be logged. From here a second line about a refused client would fail
        // the test.
        ServiceClient fifth(path);
        QTRY_COMPARE(fifth.socket.state(), QLocalSocket::UnconnectedState);

        QVERIFY(clients[0]->request(QStringLiteral("status")).contains(QStringLiteral("result")));
        // An id of 100 characters is over the limit of 64 bytes. The service does not echo it but
        // answers with a null id, so the answer has to be searched for by its message and cannot
        // be looked up by id.
        clients[0]->send("{\"id\":\"" + QByteArray(100, 'x') + "\",\"method\":\"status\"}");
        QTRY_VERIFY(std::any_of(clients[0]->messages.cbegin(), clients[0]->messages.cend(), [](const QJsonObject &m) {
            return m.value(QStringLiteral("id")).isNull()
                && m.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")) == QStringLiteral("the id is too long");
        }));

        // The request stops in the middle and has no line break, so it stays a partial line. After
        // the 300 ms set above the service is to close the connection, even though the client does
        // nothing wrong afterwards.
        clients[1]->socket.write("{\"id\": 1, \"meth");
        clients[1]->socket.flush();
        QTRY_COMPARE_WITH_TIMEOUT(clients[1]->socket.state(), QLocalSocket::UnconnectedState, 5000);

        // A raw socket that asks and never reads: the answers pile up past the limit.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // Zeroed at the start, so copying at most one byte less than sun_path holds leaves the
        // path terminated.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(path).constData(), sizeof address.sun_path - 1);
        QCOMPARE(::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // Each round sends 2000 short lines that are not JSON; ten rounds make 20000, so a few
        // bytes of answer per line pass the 64 KiB limit. MSG_NOSIGNAL turns a write to a closed
        // connection into an error; SIGPIPE would end the test process.
        const QByteArray junk = QByteArray("x\n").repeated(2000);
        // Until the service hangs up (a write then fails) or well past the limit.
        for (int n = 0; n < 10 && ::send(fd, junk.constData(), size_t(junk.size()), MSG_NOSIGNAL) > 0; ++n)
            QTest::qWait(20);
        // What is left for it, then the end: read until the service hung up.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Run again on each retry, it takes out one buffer at a time without blocking, so
                // the service can go on in between. Data or "nothing yet" means another try. A
                // read of 0 bytes is an orderly end, and ECONNRESET can come instead when the
                // service closes with input still unread.
                char buffer[65536];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                return n == 0 || (n < 0 && errno == ECONNRESET);
            }(),
            10000);
        ::close(fd);

        // The others are still served.
        QVERIFY(clients[2]->request(QStringLiteral("status")).contains(QStringLiteral("result")));
    }

    // A tunnel whose interface cannot be asked about is not taken for gone.
    void notKnownIsNotGone()
    {
        QTemporaryDir dir;
        auto driver = std::make_unique<UncertainDriver>();
        // The service owns the driver after the move. The plain pointer is taken first and is good
        // for as long as the service lives.
        UncertainDriver *uncertain = driver.get();
        tunneld::TunnelService service(std::move(driver), std::make_unique<tunneld::SimulatedFirewall>(), {}, {}, {},
                                       std::chrono::seconds(5));
        const QString path = dir.filePath(QStringLiteral("s.sock"));
        QVERIFY(service.listen(path));
        ServiceClient client(path);
        client.request(QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), QStringLiteral("korvessa_vpn_DE")}});
        client.request(QStringLiteral("start"), {{QStringLiteral("wgQuickConfig"), config()}});
        QTRY_COMPARE_WITH_TIMEOUT(client.stage(), QStringLiteral("connected"), 5000);
        // The switch must come before vanish(). The other way round, the service could get a
        // definite "no" and start to reconnect, which is what must not happen here.
        uncertain->uncertain = true;
        uncertain->vanish();
        QTest::qWait(2500); // a look of the service's, at least
        QCOMPARE(client.stage(), QStringLiteral("connected"));
        // The interface is still gone, but now the driver says so. Exactly one reconnect shows
        // that the service acts on a known answer and that the uncertain spell had not queued up
        // others.
        uncertain->uncertain = false;
        QTRY_COMPARE_WITH_TIMEOUT(client.stageCount(QStringLiteral("reconnect")), 1, 5000);
    }

    // Walks one service through bad requests, a start, a late client, a lost interface and an
    // overlong line. The order matters, as each part relies on the service having survived the one
    // before.
    void serviceStagesAndFaults()
    {
        QTemporaryDir dir;
        auto driver = std::make_unique<tunneld::SimulatedDriver>();
        tunneld::SimulatedDriver *simulated = driver.get();
        tunneld::TunnelService service(std::move(driver), std::make_unique<tunneld::SimulatedFirewall>(), {}, {}, {},
                                       std::chrono::seconds(5));
        const QString path = dir.filePath(QStringLiteral("s.sock"));
        QVERIFY(service.listen(path));

        ServiceClient client(path);
        QTRY_COMPARE(client.stages(), QStringList{QStringLiteral("disconnected")});
        // This line has no id to be answered under. What counts is that the two requests after it
        // on the same connection are still handled.
        client.send("this is not JSON");
        client.send(R"({"id":1,"method":"reboot"})");
        client.send(R"({"id":2,"method":"initialize","args":{"win32ServiceName":"../etc"}})");
        // Waits for the last of the three only. The answer to request 1 is then read without
        // waiting, which relies on these requests being answered in the order they were sent.
        QTRY_VERIFY(!client.answer(2).isEmpty());
        QCOMPARE(client.answer(1).value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
                 QStringLiteral("not_implemented"));
        QCOMPARE(client.answer(2).value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
                 QStringLiteral("invalid_argument"));

        client.send(R"({"id":3,"method":"initialize","args":{"win32ServiceName":"korvessa_vpn_DE"}})");
        // Sent right behind "initialize" without waiting for its answer. The start has no name of
        // its own and uses the one that request 3 sets.
        client.send(QJsonDocument(QJsonObject{{QStringLiteral("id"), 4},
                                              {QStringLiteral("method"), QStringLiteral("start")},
                                              {QStringLiteral("args"), QJsonObject{{QStringLiteral("wgQuickConfig"), config()}}}})
                        .toJson(QJsonDocument::Compact));
        QTRY_VERIFY_WITH_TIMEOUT(client.stages().endsWith(QStringLiteral("connected")), 5000);
        QCOMPARE(client.answer(4).value(QStringLiteral("result")).toBool(), true);

        // A client that comes later hears where the tunnel stands.
        ServiceClient later(path);
        // Exactly one stage is expected: a new client gets the current state, not the history of
        // how the tunnel came up.
        QTRY_COMPARE(later.stages(), QStringList{QStringLiteral("connected")});

        // The interface goes away behind the service's back: the service brings it back.
        simulated->vanish();
        // The reconnect has to be waited for first. Straight after vanish() the last stage is
        // still the old "connected", so checking the end of the list alone would pass before
        // anything had happened.
        QTRY_VERIFY_WITH_TIMEOUT(client.stages().contains(QStringLiteral("reconnect")), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(client.stages().endsWith(QStringLiteral("connected")), 5000);

        // An overlong line ends that client only; the service keeps serving.
        ServiceClient rude(path);
        rude.send(QByteArray(70 * 1024, 'x'));
        QTRY_COMPARE(rude.socket.state(), QLocalSocket::UnconnectedState);
        // The first client was connected throughout, so its answered stop shows that only the rude
        // client lost its connection.
        client.send(R"({"id":5,"method":"stop"})");
        QTRY_COMPARE(client.answer(5).value(QStringLiteral("result")).toBool(), true);
    }

    // "initialize" names the service's version; "status" gives the simulated figures and
    // is not held up behind a start.
    void statusAndVersion()
    {
        QTemporaryDir dir;
        tunneld::TunnelService service(std::make_unique<tunneld::SimulatedDriver>(), std::make_unique<tunneld::SimulatedFirewall>(), {}, {},
                                       {}, std::chrono::seconds(5));
        const QString path = dir.filePath(QStringLiteral("s.sock"));
        QVERIFY(service.listen(path));
        ServiceClient client(path);
        // In alphabetical order, because QJsonObject::keys() returns its keys sorted and the lists
        // are compared item by item.
        const QStringList keys{
            "guard", "own", "receivedBytes", "secondsSinceHandshake", "sentBytes", "splitTunnelling", "splitTunnellingProblem", "stage"};

        client.send(R"({"id":1,"method":"status"})");
        QTRY_VERIFY(!client.answer(1).isEmpty());
        const QJsonObject down = client.answer(1).value(QStringLiteral("result")).toObject();
        QCOMPARE(down.keys(), keys); // nothing else, no key in particular
        QCOMPARE(down.value(QStringLiteral("stage")).toString(), QStringLiteral("disconnected"));
        // The default of -1 separates a missing or non-numeric field from a real 0, which
        // toInteger() without an argument would also return.
        QCOMPARE(down.value(QStringLiteral("receivedBytes")).toInteger(-1), 0);
        QCOMPARE(down.value(QStringLiteral("sentBytes")).toInteger(-1), 0);
        QVERIFY(down.value(QStringLiteral("secondsSinceHandshake")).isNull());

        client.send(R"({"id":2,"method":"initialize","args":{"win32ServiceName":"korvessa_vpn_DE"}})");
        QTRY_VERIFY(!client.answer(2).isEmpty());
        QCOMPARE(client.answer(2).value(QStringLiteral("result")).toObject().value(QStringLiteral("version")).toString(),
                 QStringLiteral(KORVESSA_PROJECT_VERSION));

        client.send(QJsonDocument(QJsonObject{{QStringLiteral("id"), 3},
                                              {QStringLiteral("method"), QStringLiteral("start")},
                                              {QStringLiteral("args"),
                                               QJsonObject{{QStringLiteral("wgQuickConfig"), config()},
                                                           {QStringLiteral("serverAddress"), QStringLiteral("203.0.113.7:51820")}}}})
                        .toJson(QJsonDocument::Compact));
        // Taken before any waiting for the start, as the lower bound for connectedSince further
        // down. The upper bound is the clock at the time of the check.
        const qint64 started = QDateTime::currentMSecsSinceEpoch();
        client.send(R"({"id":4,"method":"status"})");
        QTRY_VERIFY(!client.answer(3).isEmpty());
        // Compares places in the list of received messages. Request 4 was sent after 3 but must be
        // answered before it; a status that queued behind the start would come second.
        QVERIFY(client.answerIndex(4) >= 0);
        QVERIFY(client.answerIndex(4) < client.answerIndex(3)); // answered while the start ran

        QTRY_VERIFY_WITH_TIMEOUT(client.stages().endsWith(QStringLiteral("connected")), 5000);
        client.send(R"({"id":5,"method":"status"})");
        QTRY_VERIFY(!client.answer(5).isEmpty());
        const QJsonObject first = client.answer(5).value(QStringLiteral("result")).toObject();
        // Connected: also the server's address the start named and when the tunnel came up,
        // which the connected stage event carries too.
        QStringList connectedKeys = QStringList(keys) << "connectedSince"
                                                      << "serverAddress";
        // The two added keys went to the end of the list and must be sorted in to match the order
        // of keys().
        connectedKeys.sort();
        QCOMPARE(first.keys(), connectedKeys);
        QCOMPARE(first.value(QStringLiteral("serverAddress")).toString(), QStringLiteral("203.0.113.7:51820"));
        const qint64 since = first.value(QStringLiteral("connectedSince")).toInteger();
        QVERIFY(since >= started && since <= QDateTime::currentMSecsSinceEpoch());
        // Searches from the newest message backwards, so it finds the latest "connected" event
        // should there have been several. That event must agree with the status answer on both
        // time and address.
        const auto connectedEvent = std::find_if(client.messages.rbegin(), client.messages.rend(), [](const QJsonObject &m) {
            return m.value(QStringLiteral("event")) == QLatin1String("stage")
                && m.value(QStringLiteral("stage")) == QLatin1String("connected");
        });
        QVERIFY(connectedEvent != client.messages.rend());
        QCOMPARE(connectedEvent->value(QStringLiteral("connectedSince")).toInteger(), since);
        QCOMPARE(connectedEvent->value(QStringLiteral("serverAddress")).toString(), QStringLiteral("203.0.113.7:51820"));
        QCOMPARE(first.value(QStringLiteral("stage")).toString(), QStringLiteral("connected"));
        QVERIFY(first.value(QStringLiteral("receivedBytes")).toInteger() > 0);
        QVERIFY(first.value(QStringLiteral("secondsSinceHandshake")).toInteger(-1) >= 0);
        QVERIFY(first.value(QStringLiteral("secondsSinceHandshake")).toInteger(-1) < 5);
        // The simulated counters grow with time. The pause makes sure the next status has strictly
        // larger figures than the first.
        QTest::qWait(50);
        client.send(R"({"id":6,"method":"status"})");
        QTRY_VERIFY(!client.answer(6).isEmpty());
        const QJsonObject later = client.answer(6).value(QStringLiteral("result")).toObject();
        QVERIFY(later.value(QStringLiteral("sentBytes")).toInteger() > first.value(QStringLiteral("sentBytes")).toInteger());
        QVERIFY(later.value(QStringLiteral("receivedBytes")).toInteger() > first.value(QStringLiteral("receivedBytes")).toInteger());

        client.send(R"({"id":7,"method":"stop"})");
        QTRY_VERIFY(!client.answer(7).isEmpty());
        client.send(R"({"id":8,"method":"status"})");
        QTRY_VERIFY(!client.answer(8).isEmpty());
        // After the stop the answer must be back to the first set of keys: the server's address
        // and the connection time go away with the tunnel, and the counters start from 0 again.
        const QJsonObject stopped = client.answer(8).value(QStringLiteral("result")).toObject();
        QCOMPARE(stopped.keys(), keys);
        QCOMPARE(stopped.value(QStringLiteral("stage")).toString(), QStringLiteral("disconnected"));
        QCOMPARE(stopped.value(QStringLiteral("sentBytes")).toInteger(-1), 0);
        QVERIFY(stopped.value(QStringLiteral("secondsSinceHandshake")).isNull());
    }
};

// The service a sequence runs against: korvessa-tunneld with a real WireGuard peer when
// tests/tunnel/real_tunnel.sh started one (KORVESSA_REAL_TUNNEL_RUNTIME and friends), an
// in-process service with the simulated driver otherwise.
class ServiceUnderTest {
public:
    ServiceUnderTest()
    {
        // Set first, because isReal() looks at nothing but this string. With a real peer the
        // constructor stops after taking the socket's path: the service already runs elsewhere,
        // and m_service and m_simulated stay null.
        m_runtime = qEnvironmentVariable("KORVESSA_REAL_TUNNEL_RUNTIME");
        if (isReal()) {
            m_socket = qEnvironmentVariable("KORVESSA_TUNNEL_SOCKET");
            return;
        }
        auto driver = std::make_unique<tunneld::SimulatedDriver>();
        m_simulated = driver.get();
        m_service =
            std::make_unique<tunneld::TunnelService>(std::move(driver), std::make_unique<tunneld::SimulatedFirewall>(),
                                                     tunneld::ServiceFolders{}, QSet<uint>{}, QSet<uint>{}, std::chrono::seconds(5));
        m_socket = m_dir.filePath(QStringLiteral("s.sock"));
        m_service->listen(m_socket);
    }
    bool isReal() const { return !m_runtime.isEmpty(); }
    QString socket() const { return m_socket; }

    // A configuration this service can bring up; a doubled address makes wg-quick fail
    // after it has begun.
    QString config(bool failing = false) const
    {
        // The failing variant lists the first address twice. The text itself is still well formed,
        // so the expected answer is "tunnel_error" from bringing it up, not "invalid_argument"
        // from the check.
        QString address = isReal() ? QStringLiteral("10.66.0.2/32") : QStringLiteral("10.66.0.2/32, fd00::2/128");
        if (failing)
            address += QStringLiteral(", 10.66.0.2/32");
        if (!isReal())
            return QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = %2\n[Peer]\nPublicKey = %1\nAllowedIPs = 10.66.0.0/24\n"
                                  "Endpoint = 203.0.113.7:51820\n")
                .arg(kKey, address);
        // The real peer's keys come from the environment, and its one address is all that is
        // routed into the tunnel. idleTunnelStays() replaces the keepalive line by its exact text,
        // so a change here has to be made there too.
        return QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = %2\n[Peer]\nPublicKey = %3\nAllowedIPs = 10.66.0.1/32\n"
                              "Endpoint = 10.99.0.2:51820\nPersistentKeepalive = 25\n")
            .arg(qEnvironmentVariable("KORVESSA_REAL_TUNNEL_CLIENT_KEY"), address, qEnvironmentVariable("KORVESSA_REAL_TUNNEL_PEER_KEY"));
    }

    // Whether the tunnel is up on the machine (the interface and the file that takes it down).
    bool tunnelUp(const QString &name) const
    {
        // The simulated driver can be asked directly. With the real service this object has no
        // driver, and the machine itself is looked at below.
        if (m_simulated)
            return m_simulated->runningTunnel() == name;
        // The command is wrapped so that it runs where the tunnel lives; the first item is then
        // the program and the rest its arguments. Only the exit code counts: ip fails when there
        // is no such interface, and so does a run that does not finish.
        const QStringList show = onTunnelSide({QStringLiteral("ip"), QStringLiteral("link"), QStringLiteral("show"), name});
        QProcess ip;
        ip.setStandardOutputFile(QProcess::nullDevice());
        ip.setStandardErrorFile(QProcess::nullDevice());
        ip.start(show.first(), show.mid(1));
        return ip.waitForFinished() && ip.exitCode() == 0;
    }
    bool fileKept(const QString &name) const
    {
        // The simulation has no such file to look for, so the answer there is simply true. With
        // the real service the configuration must lie in the runtime folder under the tunnel's
        // name.
        return !isReal() || QFile::exists(m_runtime + QLatin1Char('/') + name + QStringLiteral(".conf"));
    }

private:
    QTemporaryDir m_dir;
    QString m_runtime;
    QString m_socket;
    tunneld::SimulatedDriver *m_simulated = nullptr;
    // Declared last and so destroyed first: the service goes while the folder holding its socket
    // is still there. m_simulated points into it and must not be used after that.
    std::unique_ptr<tunneld::TunnelService> m_service;
};

// Requests that overlap, as a quick user or two clients send them: whatever the order,
// the stage the service reports is where the tunnel really is.
class TestRequestSequences : public QObject {
    Q_OBJECT

private slots:
    void sequences_data()
    {
        // Steps: "initialize NAME", "start", "start failing", "stop", "pause MS" (requests
        // are otherwise sent back to back, without waiting for answers).
        QTest::addColumn<QStringList>("steps");
        // One entry for each request, in the order sent: "ok" or the error's code. A pause is no
        // request and has no entry.
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("finalStage");
        QTest::addColumn<bool>("up");
        const QString init = QStringLiteral("initialize korvessa_vpn_DE");
        QTest::newRow("start then stop 50 ms later")
            << QStringList{init, "start", "pause 50", "stop"} << QStringList{"ok", "ok", "ok"} << "disconnected" << false;
        QTest::newRow("start then stop at once")
            << QStringList{init, "start", "stop"} << QStringList{"ok", "ok", "ok"} << "disconnected" << false;
        QTest::newRow("stop while waiting for the handshake")
            << QStringList{init, "start", "pause 400", "stop"} << QStringList{"ok", "ok", "ok"} << "disconnected" << false;
        QTest::newRow("two starts") << QStringList{init, "start", "start"} << QStringList{"ok", "ok", "ok"} << "connected" << true;
        // The second start replaces the running tunnel before it fails, so nothing is left up. The
        // stage is then "no_connection", not the "disconnected" that a stop would give.
        QTest::newRow("a failing start after a start")
            << QStringList{init, "start", "start failing"} << QStringList{"ok", "ok", "tunnel_error"} << "no_connection" << false;
        QTest::newRow("a failing start, then a start")
            << QStringList{init, "start failing", "start"} << QStringList{"ok", "tunnel_error", "ok"} << "connected" << true;
        QTest::newRow("start, stop, start") << QStringList{init, "start", "stop", "start"} << QStringList{"ok", "ok", "ok", "ok"}
                                            << "connected" << true;
        // "eth0" is refused, and the valid name before it is forgotten as well. The start
        // therefore has no name and is refused, where it might otherwise bring up a tunnel the
        // client no longer meant.
        QTest::newRow("a refused name clears the earlier one")
            << QStringList{init, "initialize eth0", "start"} << QStringList{"ok", "invalid_argument", "invalid_argument"} << "disconnected"
            << false;
        QTest::newRow("stop, stop") << QStringList{init, "stop", "stop"} << QStringList{"ok", "ok", "ok"} << "disconnected" << false;
        // The first start runs, the second waits, and the third takes the second one's place. By
        // id that gives ok for "initialize", ok, superseded, ok.
        QTest::newRow("one start waits per client")
            << QStringList{init, "start", "start", "start"} << QStringList{"ok", "ok", "superseded", "ok"} << "connected" << true;
        // The third start replaces the waiting second, and the stop then replaces the third. The
        // first was already running, so it is still answered "ok" before the stop takes the tunnel
        // down.
        QTest::newRow("a stop takes the place of the starts waiting")
            << QStringList{init, "start", "start", "start", "stop"} << QStringList{"ok", "ok", "superseded", "superseded", "ok"}
            << "disconnected" << false;
    }

    void sequences()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, answers);
        QFETCH(QString, finalStage);
        QFETCH(bool, up);
        const QString name = QStringLiteral("korvessa_vpn_DE");
        ServiceUnderTest service;
        ServiceClient client(service.socket());
        QTRY_VERIFY(!client.stages().isEmpty());
        QCOMPARE(client.stages().last(), QStringLiteral("disconnected")); // every row starts with no tunnel

        int id = 0;
        // Counts the id up and sends without waiting, which is what makes the requests overlap.
        // Ids run from 1, so after the loop id is both the last id and the number of requests.
        auto request = [&](const QString &method, const QJsonObject &args) {
            client.send(
                QJsonDocument(QJsonObject{{QStringLiteral("id"), ++id}, {QStringLiteral("method"), method}, {QStringLiteral("args"), args}})
                    .toJson(QJsonDocument::Compact));
        };
        // Splits a step at its blanks. "start failing" has two words, and that second word is what
        // selects the doubled address; a plain "start" has one.
        for (const QString &step : steps) {
            const QStringList words = step.split(QLatin1Char(' '));
            if (words.first() == QLatin1String("pause"))
                QTest::qWait(words.at(1).toInt());
            else if (words.first() == QLatin1String("initialize"))
                request(words.first(), {{QStringLiteral("win32ServiceName"), words.at(1)}});
            else if (words.first() == QLatin1String("start"))
                request(words.first(), {{QStringLiteral("wgQuickConfig"), service.config(words.size() > 1)}});
            else
                request(words.first(), {});
        }
        // Only the last request is waited for; by then the earlier ones are expected to have their
        // answers, superseded ones included. One that is missing shows up as an empty string in
        // the list and fails the comparison.
        QTRY_VERIFY_WITH_TIMEOUT(!client.answer(id).isEmpty(), 30000);
        QStringList got;
        for (int n = 1; n <= id; ++n) {
            const QJsonObject answer = client.answer(n);
            // "initialize" answers with the version, the others with true.
            const QJsonValue result = answer.value(QStringLiteral("result"));
            // toBool() gives false for an object, so the version object of "initialize" needs its
            // own test. Anything else is listed by its error code.
            got.append(result.toBool() || result.toObject().contains(QStringLiteral("version"))
                           ? QStringLiteral("ok")
                           : answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString());
        }
        QCOMPARE(got, answers);
        // The handshake (or its absence) settles the stage.
        QTRY_VERIFY_WITH_TIMEOUT(!client.stages().last().endsWith(QStringLiteral("ing")), 20000);
        // Stages that are only passed through end in "ing", which is what the wait above looks
        // for. The final ones used in the table, "connected", "disconnected" and "no_connection",
        // do not.
        QCOMPARE(client.stages().last(), finalStage);
        QCOMPARE(service.tunnelUp(name), up);
        if (up)
            QVERIFY(service.fileKept(name)); // what takes it down later

        // Whatever came before, one stop leaves nothing up and says so.
        request(QStringLiteral("stop"), {});
        // request() has counted id up again, so this is the answer to the stop just sent. The
        // stage is then compared without a further wait, which holds because the service reports
        // the stage before it answers.
        QTRY_VERIFY_WITH_TIMEOUT(!client.answer(id).isEmpty(), 30000);
        QCOMPARE(client.answer(id).value(QStringLiteral("result")).toBool(), true);
        QCOMPARE(client.stages().last(), QStringLiteral("disconnected"));
        QVERIFY(!service.tunnelUp(name));
    }
    // The figures of a tunnel that is up: with the real peer, after traffic through it.
    void statusOfATunnel()
    {
        ServiceUnderTest service;
        ServiceClient client(service.socket());
        int id = 0;
        // Unlike the helper in sequences(), this one waits for the answer and returns it, so the
        // requests here never overlap.
        auto request = [&](const QString &method, const QJsonObject &args = {}) {
            client.send(
                QJsonDocument(QJsonObject{{QStringLiteral("id"), ++id}, {QStringLiteral("method"), method}, {QStringLiteral("args"), args}})
                    .toJson(QJsonDocument::Compact));
            // When QTRY_VERIFY fails it executes a bare return, which a lambda that returns an
            // object cannot contain. The inner void lambda takes that return; the outer one then
            // goes on and hands back an empty object.
            [&] { QTRY_VERIFY_WITH_TIMEOUT(!client.answer(id).isEmpty(), 30000); }();
            return client.answer(id);
        };
        request(QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), QStringLiteral("korvessa_vpn_DE")}});
        QCOMPARE(request(QStringLiteral("start"), {{QStringLiteral("wgQuickConfig"), service.config()}}).value(QStringLiteral("result")),
                 QJsonValue(true));
        QTRY_VERIFY_WITH_TIMEOUT(client.stages().endsWith(QStringLiteral("connected")), 20000);
        // A real tunnel counts only what passes through it. The ping gives both directions some
        // traffic before the counters are checked.
        if (service.isReal())
            QCOMPARE(pingFromTunnelSide(QStringLiteral("10.66.0.1"), 2), 0);
        const QJsonObject up = request(QStringLiteral("status")).value(QStringLiteral("result")).toObject();
        QCOMPARE(up.value(QStringLiteral("stage")).toString(), QStringLiteral("connected"));
        const qint64 age = up.value(QStringLiteral("secondsSinceHandshake")).toInteger(-1);
        QVERIFY2(age >= 0 && age < 30, qPrintable(QString::number(age)));
        QVERIFY(up.value(QStringLiteral("receivedBytes")).toInteger() > 0);
        QVERIFY(up.value(QStringLiteral("sentBytes")).toInteger() > 0);
        const QByteArray answerText = QJsonDocument(up).toJson();
        // Cuts the private key out of the configuration, from behind "PrivateKey = " to the end of
        // that line, and makes sure the status does not contain it. This works for the real key
        // and the simulated one alike.
        QVERIFY(
            !answerText.contains(service.config().section(QStringLiteral("PrivateKey = "), 1).section(QLatin1Char('\n'), 0, 0).toUtf8()));

        request(QStringLiteral("stop"));
        const QJsonObject down = request(QStringLiteral("status")).value(QStringLiteral("result")).toObject();
        QCOMPARE(down.value(QStringLiteral("stage")).toString(), QStringLiteral("disconnected"));
        QCOMPARE(down.value(QStringLiteral("receivedBytes")).toInteger(-1), 0);
        QVERIFY(down.value(QStringLiteral("secondsSinceHandshake")).isNull());
    }
};

// A real tunnel left idle with a keepalive of 15 s: its own keepalives, links, addresses
// and routes are no change of the network, and nothing rebuilds it. The one long test
// (70 s), run by tests/tunnel/real_tunnel.sh with the real peer.
class TestIdleTunnel : public QObject {
    Q_OBJECT

private slots:
    void idleTunnelStays()
    {
        ServiceUnderTest service;
        if (!service.isReal())
            QSKIP("needs the real peer of tests/tunnel/real_tunnel.sh");
        ServiceClient client(service.socket());
        QVERIFY(client.request(QStringLiteral("initialize"), {{QStringLiteral("win32ServiceName"), QStringLiteral("korvessa_vpn_DE")}})
                    .contains(QStringLiteral("result")));
        const QString idle =
            service.config().replace(QStringLiteral("PersistentKeepalive = 25"), QStringLiteral("PersistentKeepalive = 15"));
        // replace() does nothing when the text is not found. Without this check the test would go
        // on with the 25-second keepalive.
        QVERIFY(idle.contains(QStringLiteral("PersistentKeepalive = 15")));
        QCOMPARE(client.request(QStringLiteral("start"), {{QStringLiteral("wgQuickConfig"), idle}}).value(QStringLiteral("result")),
                 QJsonValue(true));
        QTRY_COMPARE_WITH_TIMEOUT(client.stage(), QStringLiteral("connected"), 20000);
        const qint64 sentBefore = client.request(QStringLiteral("status"))
                                      .value(QStringLiteral("result"))
                                      .toObject()
                                      .value(QStringLiteral("sentBytes"))
                                      .toInteger();
        // 70 seconds cover four keepalives at 15 seconds each, with 10 to spare. qWait keeps the
        // event loop running, so a reconnect during that time is received and counted below.
        QTest::qWait(70000);
        const QJsonObject after = client.request(QStringLiteral("status")).value(QStringLiteral("result")).toObject();
        QVERIFY(after.value(QStringLiteral("sentBytes")).toInteger() > sentBefore); // the keepalives went out
        QCOMPARE(client.stageCount(QStringLiteral("reconnect")), 0);
        QCOMPARE(client.stage(), QStringLiteral("connected"));
        QCOMPARE(client.request(QStringLiteral("stop")).value(QStringLiteral("result")), QJsonValue(true));
    }
};

// A simulated service that serves the members of a group, on a socket under /run (/tmp
// may be closed to other users).
struct GroupService {
    // Returns early when the group is unknown or the folder cannot be prepared. service is then
    // null and listening false, so a test has to check listening before it uses anything else.
    explicit GroupService(const QString &groupName,
                          std::unique_ptr<tunneld::TunnelDriver> driver = std::make_unique<tunneld::SimulatedDriver>())
    {
        const ::group *entry = ::getgrnam(groupName.toLocal8Bit().constData());
        // QTemporaryDir makes a folder only its owner can enter. Read and search rights for others
        // let the test users get to the socket, so whether they are served is decided by the
        // service and not by the file system.
        if (!entry || !dir.isValid()
            || !QFile::setPermissions(dir.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ExeOther
                                          | QFileDevice::ReadOther))
            return;
        // The set of users stays empty and the set of groups holds the one group. The timeout and
        // the limits are left at their defaults.
        service = std::make_unique<tunneld::TunnelService>(std::move(driver), std::make_unique<tunneld::SimulatedFirewall>(),
                                                           tunneld::ServiceFolders{}, QSet<uint>{}, QSet<uint>{uint(entry->gr_gid)});
        listening = service->listen(path);
    }
    // The order of members matters: path is built from dir, and service, declared after both, is
    // destroyed before the folder is removed.
    QTemporaryDir dir{QStringLiteral("/run/korvessa-test-XXXXXX")};
    QString path = dir.filePath(QStringLiteral("s.sock"));
    std::unique_ptr<tunneld::TunnelService> service;
    bool listening = false;
};

// Users made for the test: a member of the allowed group through a supplementary group
// (as "usermod -aG" makes one), a member through the primary group, and an outsider.
// Each connects from a child process that has taken that user's credentials.
class TestAdmission : public QObject {
    Q_OBJECT

    QString m_group = QStringLiteral("kvpntst%1").arg(QCoreApplication::applicationPid());
    // Holds only users that were really created, so cleanupTestCase() can run after a failure
    // halfway and deletes no one else.
    QStringList m_users;

    static bool run(const QString &program, const QStringList &arguments) { return QProcess::execute(program, arguments) == 0; }
    QString user(const QString &role) const { return m_group + role; }

private slots:
    // Role "s" gets the group as a supplementary one through usermod, "p" has it as the primary
    // group, and "o" never gets it. -M makes no home folder and -N no group of the user's own.
    void initTestCase()
    {
        if (::geteuid() != 0 || QStandardPaths::findExecutable(QStringLiteral("useradd")).isEmpty())
            QSKIP("making users needs root and useradd");
        QVERIFY(run(QStringLiteral("groupadd"), {m_group}));
        for (const QString &role : {QStringLiteral("s"), QStringLiteral("o")}) {
            QVERIFY(run(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-N"), user(role)}));
            m_users.append(user(role));
        }
        QVERIFY(run(QStringLiteral("usermod"), {QStringLiteral("-aG"), m_group, user(QStringLiteral("s"))}));
        QVERIFY(run(QStringLiteral("useradd"), {QStringLiteral("-M"), QStringLiteral("-g"), m_group, user(QStringLiteral("p"))}));
        m_users.append(user(QStringLiteral("p")));
    }

    void cleanupTestCase()
    {
        // Users go before the group, since groupdel refuses a group that is still somebody's
        // primary one, as it is for role "p". After a skip the list is empty.
        for (const QString &name : std::as_const(m_users))
            run(QStringLiteral("userdel"), {name});
        if (::geteuid() == 0)
            run(QStringLiteral("groupdel"), {m_group});
    }

    void admission_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("served");
        QTest::newRow("member through a supplementary group") << "s" << true;
        QTest::newRow("member through the primary group") << "p" << true;
        QTest::newRow("outsider") << "o" << false;
        QTest::newRow("root") << "" << true;
    }

    void admission()
    {
        QFETCH(QString, role);
        QFETCH(bool, served);
        GroupService group(m_group);
        QVERIFY(group.listening);
        const QString path = group.path;

        // The refusal must be exactly 1, the service hanging up. A child that could not change
        // user or connect ends with 3, so a broken setup does not pass for a refused outsider.
        QCOMPARE(askAs(role, path, "{\"id\":1,\"method\":\"stop\"}\n", "\"id\":1"), served ? 0 : 1);
    }

    // Only the user who started the tunnel, and root, may stop or replace it; another
    // member hears that it is not theirs, and is told so when it tries.
    void whoseTunnel()
    {
        GroupService group(m_group);
        QVERIFY(group.listening);
        const QString path = group.path;
        // Two lines in one write: the name, then the start that uses it. Later checks look for the
        // answer to id 2.
        const QByteArray start = "{\"id\":1,\"method\":\"initialize\",\"args\":{\"win32ServiceName\":\"korvessa_vpn_DE\"}}\n"
            + QJsonDocument(QJsonObject{{QStringLiteral("id"), 2},
                                        {QStringLiteral("method"), QStringLiteral("start")},
                                        {QStringLiteral("args"), QJsonObject{{QStringLiteral("wgQuickConfig"), config()}}}})
                  .toJson(QJsonDocument::Compact)
            + "\n";
        const QByteArray stop = "{\"id\":3,\"method\":\"stop\"}\n";

        // The child ends as soon as it has its answer, which closes its connection. The tunnel has
        // to outlive that, as the next client still finds it connected.
        QCOMPARE(askAs(QStringLiteral("s"), path, start, "\"id\":2,\"result\":true"), 0);
        ServiceClient root(path);
        QTRY_COMPARE_WITH_TIMEOUT(root.stage(), QStringLiteral("connected"), 5000);
        QCOMPARE(root.lastEvent(QStringLiteral("stage")).value(QStringLiteral("own")), QJsonValue(true)); // root may
        // Nothing is sent here. The service announces the stage to each new client, and that event
        // already says whether the tunnel is the client's own.
        QCOMPARE(askAs(QStringLiteral("p"), path, {}, "\"own\":false"), 0);
        QCOMPARE(askAs(QStringLiteral("p"), path, stop, "\"code\":\"forbidden\""), 0);
        QCOMPARE(askAs(QStringLiteral("p"), path, start, "\"code\":\"forbidden\""), 0);
        // Both attempts by the other member were refused, and the tunnel they were aimed at is
        // still up.
        QCOMPARE(root.stage(), QStringLiteral("connected"));
        QCOMPARE(askAs(QStringLiteral("s"), path, {}, "\"own\":true"), 0);
        QCOMPARE(askAs(QStringLiteral("s"), path, stop, "\"id\":3,\"result\":true"), 0);
        QTRY_COMPARE(root.stage(), QStringLiteral("disconnected"));

        // With no tunnel, it is anybody's to start; root stops anybody's.
        QCOMPARE(askAs(QStringLiteral("p"), path, start, "\"id\":2,\"result\":true"), 0);
        QTRY_COMPARE_WITH_TIMEOUT(root.stage(), QStringLiteral("connected"), 5000);
        QCOMPARE(root.request(QStringLiteral("stop")).value(QStringLiteral("result")), QJsonValue(true));
    }

    // Sixteen connections of one member each send a start whose server's name takes 10 s
    // to look up: another member's stop and settings are answered as if they were not
    // there, and a stop cancels only its own user's starts.
    void slowLookups()
    {
        class SlowLookups : public tunneld::SimulatedDriver {
        public:
            QCoro::Task<QString> resolveHost(QString) override
            {
                // Suspends this one lookup without blocking the thread. The service shares its
                // event loop with the test, so a real sleep would hold up the other requests and
                // make the timing below meaningless.
                co_await QCoro::sleepFor(std::chrono::seconds(10));
                co_return QStringLiteral("192.0.2.1");
            }
        };
        GroupService group(m_group, std::make_unique<SlowLookups>());
        QVERIFY(group.listening);
        // The same start as in whoseTunnel(), but with a host name for the endpoint. With a plain
        // address there would be nothing to look up.
        const QByteArray start = "{\"id\":1,\"method\":\"initialize\",\"args\":{\"win32ServiceName\":\"korvessa_vpn_DE\"}}\n"
            + QJsonDocument(
                  QJsonObject{{QStringLiteral("id"), 2},
                              {QStringLiteral("method"), QStringLiteral("start")},
                              {QStringLiteral("args"),
                               QJsonObject{{QStringLiteral("wgQuickConfig"),
                                            QString(config()).replace(QStringLiteral("203.0.113.7"), QStringLiteral("vpn.example.org"))}}}})
                  .toJson(QJsonDocument::Compact)
            + "\n";
        std::vector<pid_t> attackers;
        // Ends and reaps the children still running when a failed check leaves the test early.
        // Without it they would stay behind with open connections.
        const auto endAttackers = qScopeGuard([&] {
            for (const pid_t pid : attackers) {
                // Entries already reaped are set to -1 and a failed fork leaves -1 as well. They
                // must be skipped, because kill() with -1 signals every process the caller may
                // signal, and the caller is root.
                if (pid <= 0)
                    continue;
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        });
        for (int n = 0; n < 16; ++n)
            attackers.push_back(holdAs(QStringLiteral("s"), group.path, start));
        QVERIFY(std::all_of(attackers.cbegin(), attackers.cend(), [](pid_t pid) { return pid > 0; }));
        QTest::qWait(500); // their starts are waiting for their names
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(askAs(QStringLiteral("p"), group.path, "{\"id\":3,\"method\":\"stop\"}\n", "\"id\":3,\"result\":true"), 0);
        QCOMPARE(askAs(QStringLiteral("p"), group.path, "{\"id\":4,\"method\":\"settings\",\"args\":{}}\n", "\"id\":4,\"result\""), 0);
        // Both requests together have 3 seconds, well below the 10 one lookup takes, so waiting
        // behind even a single one would show.
        QVERIFY2(clock.elapsed() < 3000, qPrintable(QString::number(clock.elapsed())));
        // That stop was not theirs to cancel: each start is answered in its own time (its
        // name ran out of time), not superseded.
        for (pid_t &pid : attackers) {
            int status = -1;
            // Polls with WNOHANG inside qWaitFor, so the service can go on and answer the child.
            // The exit code must be 0; 4 would mean that the other member's stop had cancelled
            // this start.
            QVERIFY(QTest::qWaitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 15000));
            pid = -1;
            QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0, qPrintable(QString::number(status)));
        }
    }

private:
    // A child as that user that connects, sends request and reads until the answer to id 2
    // comes: it ends with 0, or 4 when that answer is "superseded"; its process id, or -1.
    pid_t holdAs(const QString &role, const QString &path, const QByteArray &request) const
    {
        // The entry belongs to the C library and may be overwritten by the next lookup. What the
        // child needs is copied out before the fork, which also spares the child any lookup or
        // allocation of its own.
        const passwd *account = ::getpwnam(user(role).toLocal8Bit().constData());
        if (!account)
            return -1;
        const QByteArray name(account->pw_name);
        const uid_t uid = account->pw_uid;
        const gid_t gid = account->pw_gid;
        const QByteArray socketPath = QFile::encodeName(path);
        const pid_t child = ::fork();
        if (child == 0) {
            // The user id is given up last. Setting the groups needs root's rights, so after
            // setuid() the other two calls would fail.
            if (::initgroups(name.constData(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                ::_exit(3);
            if (::write(fd, request.constData(), size_t(request.size())) < 0)
                ::_exit(1);
            static char received[65536];
            size_t length = 0;
            // An answer can arrive in pieces and after other events. Each read is added to what
            // came before and closed with a zero, so that strstr() searches the whole of it.
            while (length < sizeof received - 1) {
                const ssize_t n = ::read(fd, received + length, sizeof received - 1 - length);
                if (n <= 0)
                    ::_exit(1);
                length += size_t(n);
                received[length] = 0;
                // {"id":2,"result":…} or {"error":{…},"id":2}
                if (std::strstr(received, "\"id\":2,") || std::strstr(received, "\"id\":2}"))
                    ::_exit(std::strstr(received, "superseded") ? 4 : 0);
            }
            ::_exit(1);
        }
        // The parent does not wait here. The caller gets the process id, or -1 from a failed fork,
        // and has to reap the child.
        return child;
    }

    // A child that takes that user's credentials and groups (root for an empty role), sends
    // request and reads until expected appears: 0 when it does, 1 when the service hung up
    // first, 3 when it could not even try.
    int askAs(const QString &role, const QString &path, const QByteArray &request, const char *expected) const
    {
        const passwd *account = role.isEmpty() ? nullptr : ::getpwnam(user(role).toLocal8Bit().constData());
        if (!role.isEmpty() && !account)
            return 3;
        // For an empty role the name stays empty and the ids 0; the child then skips the change of
        // credentials and connects as the root user the test runs as.
        const QByteArray name = account ? QByteArray(account->pw_name) : QByteArray();
        const uid_t uid = account ? account->pw_uid : 0;
        const gid_t gid = account ? account->pw_gid : 0;
        const QByteArray socketPath = QFile::encodeName(path);
        const pid_t child = ::fork();
        if (child == 0) {
            if (account && (::initgroups(name.constData(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
                ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socketPath.constData(), sizeof address.sun_path - 1);
            if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
                ::_exit(3);
            // An empty request means only listening, which is how a test reads what the service
            // tells a new client unasked.
            if (!request.isEmpty() && ::write(fd, request.constData(), size_t(request.size())) < 0)
                ::_exit(1);
            // Only system calls here: the child of a Qt process.
            static char received[65536];
            size_t length = 0;
            // One byte is always kept for the closing zero. When the buffer is full and the text
            // has not turned up, the child ends with 1, as it does when the service hangs up.
            while (length < sizeof received - 1) {
                const ssize_t n = ::read(fd, received + length, sizeof received - 1 - length);
                if (n <= 0)
                    ::_exit(1);
                length += size_t(n);
                received[length] = 0;
                if (std::strstr(received, expected))
                    ::_exit(0);
            }
            ::_exit(1);
        }
        if (child < 0)
            return 3;
        int status = -1;
        bool reaped = false;
        // Remembers a success, because a child can be reaped only once. A second waitpid() would
        // fail and make a finished child look as if it were still running.
        const auto reap = [&] { return reaped = reaped || ::waitpid(child, &status, WNOHANG) == child; };
        // A blocking waitpid() would never return here: the child waits for an answer from the
        // service, and that runs on this thread's event loop.
        if (!QTest::qWaitFor(reap, 10000)) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            // A child that got nothing useful in 10 seconds counts like one that was turned away,
            // so 1 covers both.
            return 1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
};

int main(int argc, char *argv[])
{
    // Created before any test object: the sockets and timers need it, and TestAdmission builds its
    // group's name from the application's process id.
    QCoreApplication app(argc, argv);
    // The real-tunnel run asks for the sequences against the real service alone.
    if (qEnvironmentVariableIsSet("KORVESSA_REAL_TUNNEL_RUNTIME") && qEnvironmentVariableIsSet("KORVESSA_IDLE_TUNNEL")) {
        // This run needs both variables, so it is looked for first; the check below would
        // otherwise match as well and start the sequences instead.
        TestIdleTunnel idle;
        return QTest::qExec(&idle, argc, argv);
    }
    if (qEnvironmentVariableIsSet("KORVESSA_REAL_TUNNEL_RUNTIME")) {
        TestRequestSequences real;
        return QTest::qExec(&real, argc, argv);
    }
    TestTunneld checks;
    TestTunnelService service;
    TestRequestSequences sequences;
    TestAdmission admission;
    // Joined with "|" and not "||", so a failure in one class does not keep the others from
    // running. Each result is 0 when nothing failed, so the exit code is 0 only if all four are.
    return QTest::qExec(&checks, argc, argv) | QTest::qExec(&service, argc, argv) | QTest::qExec(&sequences, argc, argv)
        | QTest::qExec(&admission, argc, argv);
}
#include "tst_tunneld.moc"
