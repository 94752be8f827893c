#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QtTest>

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
    // Where in the order of messages the answer to id came; -1 before it comes.
    qsizetype answerIndex(int id) const
    {
        for (qsizetype i = 0; i < messages.size(); ++i)
            if (messages.at(i).value(QStringLiteral("id")).toInt() == id)
                return i;
        return -1;
    }
    // Sends a request and waits for its answer (up to 10 s).
    QJsonObject request(const QString &method, const QJsonObject &args = {})
    {
        const int id = ++m_lastId;
        send(QJsonDocument(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("method"), method}, {QStringLiteral("args"), args}})
                 .toJson(QJsonDocument::Compact));
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!answer(id).isEmpty(), 10000); }();
        return answer(id);
    }
    // The latest event of that kind ("stage", "settings").
    QJsonObject lastEvent(const QString &kind) const
    {
        for (auto m = messages.crbegin(); m != messages.crend(); ++m)
            if (m->value(QStringLiteral("event")).toString() == kind)
                return *m;
        return {};
    }
    QString stage() const { return lastEvent(QStringLiteral("stage")).value(QStringLiteral("stage")).toString(); }

    QLocalSocket socket;
    QList<QJsonObject> messages;

private:
    int m_lastId = 1000; // above the ids a test sends by hand
};
