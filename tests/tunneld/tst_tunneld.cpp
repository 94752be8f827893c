#include "tunneld/wg_quick_check.h"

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
        QTest::newRow("path") << "korvessa_vpn_/../../etc/passwd" << false;
        QTest::newRow("other prefix") << "wg0" << false;
        QTest::newRow("empty code") << "korvessa_vpn_" << false;
    }

    void tunnelNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, valid);
        QCOMPARE(tunneld::isValidTunnelName(name), valid);
    }
};

QTEST_GUILESS_MAIN(TestTunneld)
#include "tst_tunneld.moc"
