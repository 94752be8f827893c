#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QtTest>

#include <algorithm>
#include <functional>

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
    // How many stage events named that stage came so far.
    qsizetype stageCount(const QString &stage) const
    {
        return std::count_if(messages.cbegin(), messages.cend(), [&](const QJsonObject &m) {
            return m.value(QStringLiteral("event")).toString() == QLatin1String("stage")
                && m.value(QStringLiteral("stage")).toString() == stage;
        });
    }
    // Takes the tunnel's process away (kill returns false when there was none) and waits
    // for where the service leaves it: "connected" once it brought the tunnel back,
    // "connection_lost" once it gave up; else the stage it was left at after 20 s.
    QString settleAfter(const std::function<bool()> &kill)
    {
        const qsizetype restarts = stageCount(QStringLiteral("reconnect"));
        if (!kill())
            return QStringLiteral("(nothing to kill)");
        // Settled, or where it was left after the wait: the caller compares either.
        [[maybe_unused]] const bool settled = QTest::qWaitFor(
            [&] {
                return (stageCount(QStringLiteral("reconnect")) > restarts && stage() == QLatin1String("connected"))
                    || stage() == QLatin1String("connection_lost");
            },
            20000);
        return stage();
    }

    QLocalSocket socket;
    QList<QJsonObject> messages;

private:
    int m_lastId = 1000; // above the ids a test sends by hand
};
