#include "test_support.h"
#include "tunneld/firewall.h"
#include "tunneld/leak_guard.h"

#include <QProcess>
#include <QtTest>

#include <sched.h>
#include <unistd.h>

// The leak guard's firewall against the kernel's nftables. The whole test runs in a network
// namespace of its own, made in initTestCase: a guard in the machine's namespace would cut
// it off. Needs root.
class TestNftFirewall : public QObject {
    Q_OBJECT

    // The guard table as nft lists it; empty when there is none.
    static QByteArray listedTable()
    {
        QProcess nft;
        nft.start(QStringLiteral("nft"),
                  {QStringLiteral("list"), QStringLiteral("table"), QStringLiteral("inet"), QString::fromLatin1(tunneld::kGuardTable)});
        nft.waitForFinished(10000);
        return nft.exitCode() == 0 ? nft.readAllStandardOutput() : QByteArray();
    }

    static QByteArray tunnelGuard(const QString &interfaceName)
    {
        tunneld::GuardPolicy policy;
        policy.tunnel = tunneld::TunnelRoutes::fromConfig(interfaceName,
                                                          QStringLiteral("[Interface]\nAddress = 10.66.0.2/32\n"
                                                                         "[Peer]\nAllowedIPs = 0.0.0.0/0\n"));
        return tunneld::guardBatch(policy);
    }

private slots:
    void initTestCase()
    {
        if (::geteuid() != 0 || !QFile::exists(QStringLiteral("/usr/sbin/nft")))
            QSKIP("needs root and nft");
        QVERIFY2(::unshare(CLONE_NEWNET) == 0, "a network namespace of the test's own cannot be made");
    }

    // Made where there was none, replaced by another, lifted, made again after the lift,
    // and lifting where there is none is no fault.
    void appliesReplacesAndLifts()
    {
        tunneld::NftFirewall firewall;
        awaitTask(firewall.apply(tunnelGuard(QStringLiteral("korvessa_vpn_DE"))));
        QVERIFY(listedTable().contains("korvessa_vpn_DE"));

        awaitTask(firewall.apply(tunnelGuard(QStringLiteral("korvessa_vpn_NL"))));
        QByteArray listed = listedTable();
        QVERIFY(listed.contains("korvessa_vpn_NL"));
        QVERIFY(!listed.contains("korvessa_vpn_DE"));

        awaitTask(firewall.lift());
        QVERIFY(listedTable().isEmpty());
        awaitTask(firewall.lift());

        awaitTask(firewall.apply(tunnelGuard(QStringLiteral("korvessa_vpn_FR"))));
        QVERIFY(listedTable().contains("korvessa_vpn_FR"));
        // Another firewall (a restarted service) finds that table and replaces it.
        tunneld::NftFirewall restarted;
        awaitTask(restarted.apply(tunnelGuard(QStringLiteral("korvessa_vpn_DE"))));
        listed = listedTable();
        QVERIFY(listed.contains("korvessa_vpn_DE"));
        QVERIFY(!listed.contains("korvessa_vpn_FR"));
        awaitTask(restarted.lift());
    }

    // A batch nftables refuses leaves the guard as it was, and the failure says what nft
    // said, not the marker line under it.
    void refusedBatchSaysWhyAndChangesNothing()
    {
        tunneld::NftFirewall firewall;
        awaitTask(firewall.apply(tunnelGuard(QStringLiteral("korvessa_vpn_DE"))));
        const QByteArray before = listedTable();
        const QByteArray broken = "table inet " + QByteArray(tunneld::kGuardTable) + " {\n\tchain out {\n\t\tfoo bar\n\t}\n}\n";
        try {
            awaitTask(firewall.apply(broken));
            QFAIL("nftables took a batch it cannot read");
        } catch (const std::runtime_error &e) {
            const QString why = QString::fromUtf8(e.what());
            QVERIFY2(why.startsWith(QStringLiteral("the leak guard cannot be put in place: Error: ")), e.what());
            QVERIFY2(!why.contains(QLatin1Char('^')), e.what());
        }
        QCOMPARE(listedTable(), before);
        awaitTask(firewall.lift());
    }
};

QTEST_GUILESS_MAIN(TestNftFirewall)
#include "tst_nft_firewall.moc"
