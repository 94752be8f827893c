#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QNetworkAccessManager>

namespace graphql {

struct Location {
    int line = 0;
    int column = 0;
};

struct GraphQLError {
    QString message;
    std::optional<QJsonValue> path;
    std::optional<QList<Location>> locations;
    std::optional<QJsonObject> extensions;
    QString toString() const;
};

// A failure below GraphQL: the request could not be sent, the answer not read or used.
struct LinkException {
    enum Kind { RequestFormat, Server, Decoding, Unclassified };
    Kind kind = Unclassified;
    QString description;
    std::optional<QJsonValue> parsedBody; // a server failure's body, when it was JSON
    QString toString() const;
};

// What a failed operation carries: the GraphQL errors in order, and at most one
// transport failure.
struct OperationException {
    QList<GraphQLError> graphqlErrors;
    std::optional<LinkException> linkException;
    QString toString() const;
};

struct QueryResult {
    std::optional<QJsonObject> data;
    std::optional<OperationException> exception;
    bool hasException() const { return exception.has_value(); }
};

struct Request {
    QString document;
    QJsonObject variables;
    QMap<QByteArray, QByteArray> headers; // added by links, sent by the HTTP link
};

struct Response {
    std::optional<QJsonObject> data;
    QList<GraphQLError> errors;
    std::optional<QJsonValue> extensions;
};

class Link;
using NextLink = std::function<QCoro::Task<Response>(Request)>;

// One stage of the request chain; throws LinkException for a transport failure.
class Link {
public:
    virtual ~Link() = default;
    virtual QCoro::Task<Response> request(Request request, NextLink next) = 0;
};

// Hands every request on unchanged and its results back unchanged.
class CurlLoggerLink : public Link {
public:
    QCoro::Task<Response> request(Request request, NextLink next) override;
};

// Adds "Authorization": the token as it is, with no scheme word.
class AuthLink : public Link {
public:
    explicit AuthLink(std::function<QString()> token) : m_token(std::move(token)) {}
    QCoro::Task<Response> request(Request request, NextLink next) override;

private:
    std::function<QString()> m_token;
};

// POSTs the request to the endpoint and parses the answer; redirects are not followed.
class HttpLink : public Link {
public:
    HttpLink(QUrl endpoint, QMap<QByteArray, QByteArray> defaultHeaders, QNetworkAccessManager *network,
             std::chrono::milliseconds timeLimit);
    QCoro::Task<Response> request(Request request, NextLink next) override;

    // The body as sent: {"operationName":null,"variables":...,"query":...}.
    static QByteArray body(const Request &request);
    // Parses an answer; throws LinkException (Decoding or Server).
    static Response parse(int status, const QByteArray &body);

private:
    QUrl m_endpoint;
    QMap<QByteArray, QByteArray> m_defaultHeaders;
    QPointer<QNetworkAccessManager> m_network;
    std::chrono::milliseconds m_timeLimit;
};

// A client: the chain of links, run in order, and its (unused) normalised cache.
class Client {
public:
    explicit Client(std::vector<std::shared_ptr<Link>> links);

    // Runs the document; ordinary failures come back in the result, not as exceptions.
    // onFailure, when given, is called once before completing when the result fails.
    QCoro::Task<QueryResult> run(QString document, QJsonObject variables,
                                 std::function<void(const std::optional<OperationException> &)> onFailure = {});

private:
    QCoro::Task<Response> runFrom(size_t index, Request request);
    std::vector<std::shared_ptr<Link>> m_links;
};

} // namespace graphql
