#include "tunneld/tunnel_service.h"
#include "tunneld/wg_quick_check.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QTemporaryDir>

#include <QtTest>

namespace {
const QString kKey = QStringLiteral("YEocP0e2o1WT5GlvBvQzVF7EeR6z9aCk8ANq5ojnO3U=");
QString config(const QString &extraInterface = {}, const QString &extraPeer = {})
{
    return QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = 10.66.0.2/32, fd00::2/128\nDNS = 10.66.0.1\nMTU = 1420\n%2"
                          "\n[Peer]\nPublicKey = %1\nAllowedIPs = 10.66.0.0/24\nEndpoint = 203.0.113.7:51820\n"
                          "PersistentKeepalive = 25\n%3")
        .arg(kKey, extraInterface, extraPeer);
}
} // namespace

class TestTunneld : public QObject {
    Q_OBJECT

private slots:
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
        QTest::newRow("short key") << QString(config()).replace(kKey, QStringLiteral("abc=")) << false;
        QTest::newRow("address with a command") << config(QStringLiteral("Address = 10.0.0.1/32; reboot\n")) << false;
        QTest::newRow("endpoint without port") << QString(config()).replace(QStringLiteral(":51820"), QString()) << false;
        QTest::newRow("second interface") << config() + QStringLiteral("[Interface]\n") << false;
        QTest::newRow("no peer") << QStringLiteral("[Interface]\nPrivateKey = %1\n").arg(kKey) << false;
        QTest::newRow("PostUp after a carriage return") << config(QStringLiteral("Address = 10.0.0.2/32\rPostUp = touch /tmp/owned\n")) << false;
        QTest::newRow("postup in lower case") << config(QStringLiteral("postup = touch /tmp/owned\n")) << false;
        QTest::newRow("PostUp with extra blanks") << config(QStringLiteral("   PostUp   =   touch /tmp/owned  \n")) << false;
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
        QTest::newRow("NUL in a value") << config(QStringLiteral("MTU = 1420\u0000\n")) << false;
        QTest::newRow("unknown section") << config() + QStringLiteral("[Hooks]\n") << false;
        QTest::newRow("key outside a section") << QStringLiteral("PrivateKey = %1\n").arg(kKey) + config() << false;
    }

    void wgQuickCheck()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        const auto problem = tunneld::checkWgQuickConfig(text);
        QCOMPARE(!problem.has_value(), accepted);
        if (problem)
            QVERIFY2(!problem->contains(kKey), qPrintable(*problem)); // reasons never quote a key
    }

    void tunnelNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("valid");
        QTest::newRow("country") << "korvessa_vpn_DE" << true;
        QTest::newRow("one letter") << "korvessa_vpn_X" << true;
        QTest::newRow("too long for an interface") << "korvessa_vpn_DEU" << false;
        QTest::newRow("path") << "../../etc/passwd" << false;
        QTest::newRow("wg-quick's characters") << "wg+0=a.b-c_d" << true;
        QTest::newRow("blank") << "korvessa vpn" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("final line break") << "korvessa_vpn_D\n" << false;
    }

    void tunnelNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(tunneld::isValidTunnelName(name), valid);
    }
};

// A client of the service on its socket, collecting every line it is sent.
class ServiceClient {
public:
    explicit ServiceClient(const QString &path)
    {
        QObject::connect(&socket, &QLocalSocket::readyRead, [this] {
            while (socket.canReadLine())
                messages.append(QJsonDocument::fromJson(socket.readLine()).object());
        });
        socket.connectToServer(path);
        socket.waitForConnected(2000);
    }
    void send(const QByteArray &line)
    {
        socket.write(line + '\n');
        socket.flush();
    }
    QStringList stages() const
    {
        QStringList out;
        for (const QJsonObject &m : messages)
            if (m.value(QStringLiteral("event")).toString() == QLatin1String("stage"))
                out.append(m.value(QStringLiteral("stage")).toString());
        return out;
    }
    QJsonObject answer(int id) const
    {
        for (const QJsonObject &m : messages)
            if (m.value(QStringLiteral("id")).toInt() == id)
                return m;
        return {};
    }
    QLocalSocket socket;
    QList<QJsonObject> messages;
};

class TestTunnelService : public QObject {
    Q_OBJECT

private slots:
    void serviceStagesAndFaults()
    {
        QTemporaryDir dir;
        auto driver = std::make_unique<tunneld::SimulatedDriver>();
        tunneld::SimulatedDriver *simulated = driver.get();
        tunneld::TunnelService service(std::move(driver), {}, {}, std::chrono::seconds(5));
        const QString path = dir.filePath(QStringLiteral("s.sock"));
        QVERIFY(service.listen(path));

        ServiceClient client(path);
        QTRY_COMPARE(client.stages(), QStringList{QStringLiteral("disconnected")});
        client.send("this is not JSON");
        client.send(R"({"id":1,"method":"reboot"})");
        client.send(R"({"id":2,"method":"initialize","args":{"win32ServiceName":"../etc"}})");
        QTRY_VERIFY(!client.answer(2).isEmpty());
        QCOMPARE(client.answer(1).value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
                 QStringLiteral("not_implemented"));
        QCOMPARE(client.answer(2).value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString(),
                 QStringLiteral("invalid_argument"));

        client.send(R"({"id":3,"method":"initialize","args":{"win32ServiceName":"korvessa_vpn_DE"}})");
        client.send(QJsonDocument(QJsonObject{{QStringLiteral("id"), 4}, {QStringLiteral("method"), QStringLiteral("start")},
                                              {QStringLiteral("args"), QJsonObject{{QStringLiteral("wgQuickConfig"), config()}}}})
                        .toJson(QJsonDocument::Compact));
        QTRY_VERIFY_WITH_TIMEOUT(client.stages().endsWith(QStringLiteral("connected")), 5000);
        QCOMPARE(client.answer(4).value(QStringLiteral("result")).toBool(), true);

        // A client that comes later hears where the tunnel stands.
        ServiceClient later(path);
        QTRY_COMPARE(later.stages(), QStringList{QStringLiteral("connected")});

        // The interface goes away behind the service's back.
        simulated->vanish();
        QTRY_VERIFY_WITH_TIMEOUT(client.stages().endsWith(QStringLiteral("disconnected")), 5000);

        // An overlong line ends that client only; the service keeps serving.
        ServiceClient rude(path);
        rude.send(QByteArray(70 * 1024, 'x'));
        QTRY_COMPARE(rude.socket.state(), QLocalSocket::UnconnectedState);
        client.send(R"({"id":5,"method":"stop"})");
        QTRY_COMPARE(client.answer(5).value(QStringLiteral("result")).toBool(), true);
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    TestTunneld checks;
    TestTunnelService service;
    return QTest::qExec(&checks, argc, argv) | QTest::qExec(&service, argc, argv);
}
#include "tst_tunneld.moc"
