#include "engine/socket_connected.h"

#include "test_support.h"

#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

// Waiting for a socket's connect: it answers once connected, and a connect that fails ends
// the wait at once instead of at its limit.
class TestSocketConnected : public QObject {
    Q_OBJECT

private slots:
    void answersWhenTheConnectSettles_data()
    {
        QTest::addColumn<bool>("local");
        QTest::addColumn<bool>("listening");
        QTest::newRow("local socket, listening") << true << true;
        QTest::newRow("local socket, no such path") << true << false;
        QTest::newRow("TCP, listening") << false << true;
        QTest::newRow("TCP, refused") << false << false;
    }

    void answersWhenTheConnectSettles()
    {
        QFETCH(bool, local);
        QFETCH(bool, listening);
        // Far beyond any connect here: a wait that ran to it would have missed the failure.
        constexpr auto limit = 20s;
        QElapsedTimer waited;
        bool connected = false;
        if (local) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("service.sock"));
            QLocalServer server;
            if (listening)
                QVERIFY(server.listen(path));
            QLocalSocket socket;
            socket.connectToServer(path);
            waited.start();
            connected = awaitTask(engine::untilConnected(socket, limit));
        } else {
            QTcpServer server;
            QVERIFY(server.listen(QHostAddress::LocalHost));
            const quint16 port = server.serverPort();
            if (!listening)
                server.close();
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            waited.start();
            connected = awaitTask(engine::untilConnected(socket, limit));
        }
        QCOMPARE(connected, listening);
        QVERIFY2(waited.elapsed() < 5000, qPrintable(QStringLiteral("waited %1 ms").arg(waited.elapsed())));
    }
};

QTEST_GUILESS_MAIN(TestSocketConnected)
#include "tst_socket_connected.moc"
