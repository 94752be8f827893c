#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QThread>

// The other end of korvessa_vpn's automation socket (KORVESSA_AUTOMATION_SOCKET), for the
// end-to-end run and the benchmarks. While it waits for an answer it keeps this thread's
// event loop running, so that a development backend living here can answer the client.
class AutomationClient {
public:
    // Waits for the client to open its socket.
    bool connectTo(const QString &path, int timeoutMs = 15000)
    {
        QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            m_socket.abort();
            m_socket.connectToServer(path);
            if (m_socket.waitForConnected(50))
                return true;
            spin();
        }
        return false;
    }

    QJsonObject ask(const QJsonObject &request)
    {
        m_socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        QDeadlineTimer deadline(10000);
        while (!m_socket.canReadLine() && !deadline.hasExpired()) {
            spin();
            m_socket.waitForReadyRead(1);
        }
        return QJsonDocument::fromJson(m_socket.readLine()).object();
    }
    bool visible(const QString &name) { return ask({{"cmd", "find"}, {"name", name}}).value("visible").toBool(); }
    QString text(const QString &name) { return ask({{"cmd", "find"}, {"name", name}}).value("text").toString(); }
    bool enabled(const QString &name) { return ask({{"cmd", "find"}, {"name", name}}).value("enabled").toBool(); }
    bool checked(const QString &name) { return ask({{"cmd", "find"}, {"name", name}}).value("checked").toBool(); }

private:
    static void spin()
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::msleep(1);
    }
    QLocalSocket m_socket;
};
