/*
 * Sends a GraphQL document through a chain of links and turns the outcome into one QueryResult.
 * Client::run starts runFrom at link 0, and each link gets the request plus a function that starts
 * the following link, so requests travel down the chain and the Response comes back up. HttpLink
 * ends the chain: it posts the JSON body and lets parse check the answer. Transport trouble is
 * thrown as LinkException and caught in run, while errors reported by the server travel as plain
 * values in Response::errors.
 */
#include "service/graphql/graphql_client.h"

#include "base/log_text.h"
#include "model/json_fields.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QStringDecoder>
#include <QTimer>

namespace graphql {

namespace {
// Strict about the object and its "message", lenient about the rest: a path, locations or
// extensions member of the wrong type is dropped as if absent, so an odd detail does not hide the
// server's message.
GraphQLError parseError(const QJsonValue &value)
{
    if (!value.isObject())
        throw LinkException{LinkException::Decoding, QStringLiteral("an error in \"errors\" is not an object"), {}};
    const QJsonObject o = value.toObject();
    if (!o.value(QStringLiteral("message")).isString())
        throw LinkException{LinkException::Decoding, QStringLiteral("an error in \"errors\" has no text \"message\""), {}};
    GraphQLError error;
    error.message = o.value(QStringLiteral("message")).toString();
    const QJsonValue path = o.value(QStringLiteral("path"));
    if (path.isArray())
        error.path = path;
    const QJsonValue locations = o.value(QStringLiteral("locations"));
    if (locations.isArray()) {
        QList<Location> list;
        // toObject and toInt fall back to empty and 0, so a malformed entry still takes its place
        // in the list: [{"line":2,"column":5},{}] becomes 2:5 and 0:0.
        for (const QJsonValue &l : locations.toArray())
            list.append({l.toObject().value(QStringLiteral("line")).toInt(), l.toObject().value(QStringLiteral("column")).toInt()});
        error.locations = list;
    }
    const QJsonValue extensions = o.value(QStringLiteral("extensions"));
    if (extensions.isObject())
        error.extensions = extensions.toObject();
    return error;
}
} // namespace

QString GraphQLError::toString() const
{
    QStringList where;
    if (locations)
        for (const Location &l : *locations)
            where.append(QStringLiteral("%1:%2").arg(l.line).arg(l.column));
    // One arg call fills all four places in a single pass, so a "%2" inside the server's message
    // stays text; chained calls would substitute into it. An absent list prints null, an empty one
    // [].
    return QStringLiteral("GraphQLError(message: %1, locations: %2, path: %3, extensions: %4)")
        .arg(logText::oneLine(message),
             locations ? QLatin1Char('[') + where.join(QStringLiteral(", ")) + QLatin1Char(']') : QStringLiteral("null"),
             path ? json::compactText(*path) : QStringLiteral("null"),
             extensions ? json::compactText(*extensions) : QStringLiteral("null"));
}

QString LinkException::toString() const
{
    // Indexed by kind, so the order must match LinkException::Kind: Decoding is 2 and gives
    // "DecodingException". A new enumerator needs its name at the same position.
    static const char *const names[] = {"RequestFormatException", "ServerException", "DecodingException", "UnknownException"};
    QString text = QString::fromLatin1(names[kind]) + QStringLiteral("(") + logText::oneLine(description);
    if (parsedBody)
        text += QStringLiteral(", parsedResponse: ") + logText::oneLine(json::compactText(*parsedBody));
    return text + QLatin1Char(')');
}

QString OperationException::toString() const
{
    QStringList errors;
    for (const GraphQLError &e : graphqlErrors)
        errors.append(e.toString());
    return QStringLiteral("OperationException(linkException: %1, graphqlErrors: [%2])")
        .arg(linkException ? linkException->toString() : QStringLiteral("null"), errors.join(QStringLiteral(", ")));
}

QCoro::Task<Response> CurlLoggerLink::request(Request request, NextLink next)
{
    QCoro::Task<Response> rest = next(std::move(request));
    Response response = co_await rest;
    co_return response;
}

QCoro::Task<Response> AuthLink::request(Request request, NextLink next)
{
    // The token function is called for every request, and insert replaces an Authorization header
    // already there. HttpLink applies request headers after its defaults, so this value also wins
    // over a default one.
    request.headers.insert("Authorization", m_token().toUtf8());
    QCoro::Task<Response> rest = next(std::move(request));
    Response response = co_await rest;
    co_return response;
}

HttpLink::HttpLink(QUrl endpoint, QMap<QByteArray, QByteArray> defaultHeaders, QNetworkAccessManager *network,
                   std::chrono::milliseconds timeLimit)
    : m_endpoint(std::move(endpoint)), m_defaultHeaders(std::move(defaultHeaders)), m_network(network), m_timeLimit(timeLimit)
{}

QByteArray HttpLink::body(const Request &request)
{
    // Joined by hand to keep this member order; a QJsonObject would sort its keys and put "query"
    // before "variables". The document must go in as a quoted, escaped JSON string, never as raw
    // text.
    return QByteArrayLiteral("{\"operationName\":null,\"variables\":") + QJsonDocument(request.variables).toJson(QJsonDocument::Compact)
        + QByteArrayLiteral(",\"query\":") + json::compactText(request.document).toUtf8() + '}';
}

Response HttpLink::parse(int status, const QByteArray &bytes)
{
    // Stateless makes a multi-byte character cut off at the end count as an error; otherwise the
    // decoder would hold it back, waiting for more input. The check comes before JSON parsing so
    // that bad bytes get their own message.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    if (utf8.hasError())
        throw LinkException{LinkException::Decoding, QStringLiteral("the answer is not valid UTF-8"), {}};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        throw LinkException{LinkException::Decoding, QStringLiteral("the answer is not a JSON object"), {}};
    const QJsonObject object = doc.object();

    Response response;
    const QJsonValue errors = object.value(QStringLiteral("errors"));
    // A missing or null "errors" means no errors and leaves the list empty; any other non-array
    // value makes the whole answer unusable.
    if (!errors.isUndefined() && !errors.isNull()) {
        if (!errors.isArray())
            throw LinkException{LinkException::Decoding, QStringLiteral("\"errors\" is not a list"), {}};
        for (const QJsonValue &e : errors.toArray())
            response.errors.append(parseError(e));
    }
    const QJsonValue data = object.value(QStringLiteral("data"));
    if (data.isObject())
        response.data = data.toObject();
    else if (!data.isUndefined() && !data.isNull())
        throw LinkException{LinkException::Decoding, QStringLiteral("\"data\" is not an object"), {}};
    if (object.contains(QStringLiteral("extensions")))
        response.extensions = object.value(QStringLiteral("extensions"));

    // Tested by presence, not value: {"data":null} with status 200 passes and gives a Response
    // with neither data nor errors, while {"extensions":{}} does not. The status is judged only
    // after parsing, so a 502 with an HTML page fails as Decoding, and a 400 with a well-formed
    // JSON body fails as Server with that body attached.
    const bool hasContent = object.contains(QStringLiteral("data")) || object.contains(QStringLiteral("errors"));
    if (status >= 300 || !hasContent)
        throw LinkException{LinkException::Server, QStringLiteral("the server answered with status %1 and no usable result").arg(status),
                            QJsonValue(object)};
    return response;
}

QCoro::Task<Response> HttpLink::request(Request request, NextLink)
{
    // m_network is a QPointer, which turns null when the manager is destroyed, so a link that
    // outlives its manager ends here with an error.
    if (!m_network)
        throw LinkException{LinkException::Unclassified, QStringLiteral("the HTTP client is gone"), {}};
    QNetworkRequest networkRequest(m_endpoint);
    // Overrides the manager's own redirect policy for this request. A 3xx answer therefore arrives
    // as it is and parse refuses it, so the Authorization header is not carried to another
    // address.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Later entries replace earlier ones of the same name.
    QMap<QByteArray, QByteArray> headers{{"Content-type", "application/json"}, {"Accept", "*/*"}};
    for (auto it = m_defaultHeaders.cbegin(); it != m_defaultHeaders.cend(); ++it)
        headers.insert(it.key(), it.value());
    // Applied last, so headers set by links beat the defaults. Keys are compared byte by byte:
    // replacing the content type takes the exact spelling "Content-type".
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
        headers.insert(it.key(), it.value());
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        networkRequest.setRawHeader(it.key(), it.value());

    QNetworkReply *reply = m_network->post(networkRequest, body(request));
    // deleteLater instead of delete, because this coroutine can resume from inside the reply's own
    // finished signal, where destroying the sender at once would break the emission. The owner
    // also covers the throwing paths below.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) { r->deleteLater(); });
    bool timedOut = false;
    QTimer limit;
    limit.setSingleShot(true);
    // The flag is set before abort, since abort itself emits finished and may resume the coroutine
    // before it returns. The reply is the context object, so the connection ends with it.
    QObject::connect(&limit, &QTimer::timeout, reply, [&] {
        timedOut = true;
        reply->abort();
    });
    limit.start(m_timeLimit);
    // A reply that has already finished will not emit the signal again, and awaiting it would
    // never resume.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    limit.stop();

    // Checked before the status: an aborted reply may already have received its status line, and
    // its partial body would otherwise be parsed as the answer.
    if (timedOut)
        throw LinkException{
            LinkException::Unclassified, QStringLiteral("TimeoutException: no answer within %1 ms").arg(m_timeLimit.count()), {}};
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer came at all, for example on a refused connection or a
    // failed host lookup. The error is of kind Server but has no parsedBody.
    if (!status.isValid())
        throw LinkException{LinkException::Server, QStringLiteral("the request failed: ") + reply->errorString(), {}};
    co_return parse(status.toInt(), reply->readAll());
}

Client::Client(std::vector<std::shared_ptr<Link>> links) : m_links(std::move(links))
{}

QCoro::Task<Response> Client::runFrom(size_t index, Request request)
{
    // Reached when the last link still calls next, or when the chain is empty. With three links
    // the indexes run 0, 1, 2, and a call for 3 throws.
    if (index >= m_links.size())
        throw LinkException{LinkException::Unclassified, QStringLiteral("the link chain ended without a terminating link"), {}};
    std::shared_ptr<Link> link = m_links[index];
    // Captures the bare this, so the Client must stay alive until the request completes; callers
    // hold a shared_ptr across their co_await.
    NextLink next = [this, index](Request r) { return runFrom(index + 1, std::move(r)); };
    QCoro::Task<Response> pending = link->request(std::move(request), next);
    Response response = co_await pending;
    co_return response;
}

QCoro::Task<QueryResult> Client::run(QString document, QJsonObject variables,
                                     std::function<void(const std::optional<OperationException> &)> onFailure)
{
    QueryResult result;
    try {
        QCoro::Task<Response> pending = runFrom(0, Request{document, variables, {}});
        const Response response = co_await pending;
        // Any GraphQL error fails the whole operation: data that came along with errors is left
        // out of the result.
        if (!response.errors.isEmpty())
            result.exception = OperationException{response.errors, std::nullopt};
        else
            result.data = response.data;
    } catch (const LinkException &e) {
        // LinkException does not derive from std::exception, so it needs a handler of its own; the
        // one below would not catch it.
        result.exception = OperationException{{}, e};
    } catch (const std::exception &e) {
        result.exception = OperationException{{}, LinkException{LinkException::Unclassified, QString::fromUtf8(e.what()), {}}};
    }
    // Outside the try block, so an exception thrown by onFailure reaches the awaiting caller and
    // is not recorded as a failed request.
    if (result.exception && onFailure)
        onFailure(result.exception);
    co_return result;
}

} // namespace graphql
