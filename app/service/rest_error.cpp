/*
 * Builds the error value thrown for failed REST requests and spells its kind in two forms, one
 * derived from the other.
 */
#include "service/rest_error.h"

// m_what is built from the member message, since message_ has been moved from by then; this needs
// message declared before m_what in the class.
RestError::RestError(Kind kind_, std::optional<QString> message_, RestRequest request_, std::optional<RestReply> reply_)
    : kind(kind_),
      message(std::move(message_)),
      request(std::move(request_)),
      reply(std::move(reply_)),
      m_what(message ? message->toUtf8() : QByteArrayLiteral("unknown error"))
{}

QString RestError::kindWords(Kind kind)
{
    QString words;
    for (const QChar c : kindName(kind))
        words += c.isUpper() ? QStringLiteral(" ") + c.toLower() : QString(c);
    return words;
}

QString RestError::kindName(Kind kind)
{
    switch (kind) {
    case ConnectionTimeout: return QStringLiteral("connectionTimeout");
    case SendTimeout: return QStringLiteral("sendTimeout");
    case ReceiveTimeout: return QStringLiteral("receiveTimeout");
    case BadResponse: return QStringLiteral("badResponse");
    case ConnectionError: return QStringLiteral("connectionError");
    case Unknown: break;
    }
    return QStringLiteral("unknown");
}
