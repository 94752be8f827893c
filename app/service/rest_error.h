#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

// A reply's body as decoded by its content type.
struct RestBody {
    enum Kind { None, Json, Text };
    Kind kind = None;
    QJsonValue json;
    QString text;
};

struct RestReply {
    int status = 0;
    QString statusText;
    QList<QPair<QByteArray, QByteArray>> headers;
    RestBody body;
};

struct RestRequest {
    QByteArray method;
    QUrl url;
};

// A failed REST request: its kind, the message (none for unknown failures), the
// request and, when one arrived, the reply.
class RestError : public std::exception {
public:
    enum Kind { ConnectionTimeout, SendTimeout, ReceiveTimeout, BadResponse, ConnectionError, Unknown };

    RestError(Kind kind, std::optional<QString> message, RestRequest request, std::optional<RestReply> reply = {});

    Kind kind;
    std::optional<QString> message;
    RestRequest request;
    std::optional<RestReply> reply;

    // "connectionTimeout", "badResponse", ...
    static QString kindName(Kind kind);
    // "connection timeout", "bad response", ...
    static QString kindWords(Kind kind);
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};
