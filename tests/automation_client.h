#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcessEnvironment>
#include <QThread>
#include <QTimer>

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

    // Runs this thread's events until the answer is in, so that it is read the moment it
    // arrives and a backend living here answers the client without delay.
    QJsonObject ask(const QJsonObject &request)
    {
        m_socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        if (!m_socket.canReadLine()) {
            QEventLoop waiting;
            QObject::connect(&m_socket, &QLocalSocket::readyRead, &waiting, [&] {
                if (m_socket.canReadLine())
                    waiting.quit();
            });
            QObject::connect(&m_socket, &QLocalSocket::disconnected, &waiting, &QEventLoop::quit);
            QTimer::singleShot(10000, &waiting, &QEventLoop::quit);
            if (m_socket.state() == QLocalSocket::ConnectedState)
                waiting.exec();
        }
        if (!m_socket.canReadLine()) {
            // An answer that comes later would be taken for the next question's.
            m_socket.abort();
            return {};
        }
        return QJsonDocument::fromJson(m_socket.readLine()).object();
    }
    bool visible(const QString &name) { return ask({{"cmd", "find"}, {"name", name}}).value("visible").toBool(); }
    QString text(const QString &name) { return ask({{"cmd", "find"}, {"name", name}}).value("text").toString(); }
    bool enabled(const QString &name) { return ask({{"cmd", "find"}, {"name", name}}).value("enabled").toBool(); }
    bool checked(const QString &name) { return ask({{"cmd", "find"}, {"name", name}}).value("checked").toBool(); }

    // Taps the item once it is shown (within 10 s) and whatever was moving in has arrived;
    // empty when the tap was taken, else why not.
    QString tapWhenShown(const QString &name)
    {
        QDeadlineTimer deadline(10000);
        while (!visible(name)) {
            if (deadline.hasExpired())
                return name + QStringLiteral(" is not shown");
            pause(20);
        }
        pause(400);
        const QJsonObject answer = ask({{"cmd", "tap"}, {"name", name}});
        if (answer.value("ok").toBool())
            return {};
        return name + QStringLiteral(": ") + answer.value("error").toString();
    }

    // Points a client's three services at base, the address of a development backend.
    static void pointAtBackend(QProcessEnvironment &env, const QString &base)
    {
        for (const char *name : {"KORVESSA_OAUTH_BASE_URL", "KORVESSA_ACCOUNT_BASE_URL", "KORVESSA_VPN_BASE_URL"})
            env.insert(QString::fromLatin1(name), base);
    }

private:
    // Runs this thread's events for a while (a backend living here goes on answering).
    static void pause(int ms)
    {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired())
            spin();
    }
    static void spin()
    {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
        QThread::msleep(1);
    }
    QLocalSocket m_socket;
};
