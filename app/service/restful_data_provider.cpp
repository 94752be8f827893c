#include "service/restful_data_provider.h"

#include "base/app_config.h"
#include "base/log_text.h"
#include "engine/socket_connected.h"
#include "model/json_fields.h"
#include "service/my_http_overrides.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTimer>

Q_LOGGING_CATEGORY(lcRest, "korvessa.rest")

namespace {

// Hours are not padded, and the milliseconds are scaled to six digits: 90500 ms gives
// "0:01:30.500000".
QString durationText(std::chrono::milliseconds d)
{
    const qint64 ms = d.count();
    return QStringLiteral("%1:%2:%3.%4")
        .arg(ms / 3600000)
        .arg((ms / 60000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms / 1000) % 60, 2, 10, QLatin1Char('0'))
        .arg((ms % 1000) * 1000, 6, 10, QLatin1Char('0'));
}

QString timeoutMessage(const char *what, const char *setting, std::chrono::milliseconds limit)
{
    return QStringLiteral("The request %1 took longer than %2 and was aborted. To avoid this, raise the %3 above %2 "
                          "or improve the response time of the server.")
        .arg(QLatin1String(what), durationText(limit), QLatin1String(setting));
}

QString statusMeaning(int status)
{
    if (status >= 100 && status < 200)
        return QStringLiteral("Informational response - the request was received, continuing processing");
    if (status >= 200 && status < 300)
        return QStringLiteral("Successful - the request was successfully received, understood, and accepted");
    if (status >= 300 && status < 400)
        return QStringLiteral("Redirection - further action needs to be taken in order to complete the request");
    if (status >= 400 && status < 500)
        return QStringLiteral("Client error - the request contains bad syntax or cannot be fulfilled");
    if (status >= 500 && status < 600)
        return QStringLiteral("Server error - the server failed to fulfil an apparently valid request");
    return QStringLiteral("A non-standard status code");
}

QString badResponseMessage(int status)
{
    return QStringLiteral("This error was raised because the reply has a status code of %1 and the status check "
                          "accepts only 200 to 299.\n"
                          "The status code of %1 has the following meaning: \"%2\"\n"
                          "Read more about status codes at https://developer.mozilla.org/en-US/docs/Web/HTTP/Status\n"
                          "To resolve this, either fix the request or fix the server.")
        .arg(status)
        .arg(statusMeaning(status));
}

bool isJsonContentType(const QByteArray &header)
{
    // Parameters are cut off and case is ignored, so "Application/JSON; charset=utf-8" compares as
    // "application/json". An empty header still splits into one empty piece, so first() is valid
    // and the body counts as text.
    const QByteArray type = header.split(';').first().trimmed().toLower();
    return type == "application/json" || type == "text/json" || type.endsWith("+json");
}

// Sorts replies that ended without an HTTP status. Errors outside this list, a failed TLS
// handshake among them, end up as RestError::Unknown without a message.
bool isConnectionFailure(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::UnknownNetworkError: return true;
    default: return false;
    }
}

// Decodes by content type: JSON (an empty body is none), otherwise lenient UTF-8 text.
RestBody decodeBody(const QByteArray &contentType, const QByteArray &data, bool *malformed)
{
    RestBody body;
    *malformed = false;
    if (isJsonContentType(contentType)) {
        // A blank body is no error: the kind stays None and malformed stays false, so a 200 reply
        // without content succeeds.
        if (data.trimmed().isEmpty())
            return body;
        const std::optional<QJsonValue> value = json::parseAny(data);
        if (!value) {
            *malformed = true;
            return body;
        }
        body.kind = RestBody::Json;
        body.json = *value;
        return body;
    }
    body.kind = RestBody::Text;
    body.text = QString::fromUtf8(data);
    return body;
}

QString bodyForLog(const RestBody &body)
{
    switch (body.kind) {
    case RestBody::Json: return RestfulDataProvider::maskedForLog(body.json);
    case RestBody::Text: return logText::oneLine(body.text);
    case RestBody::None: break;
    }
    return QStringLiteral("null");
}

// Rebuilds the value recursively. Names are compared exactly, case included, so a new secret field
// must be added to the list. {"data":{"token":"abc","code":null}} becomes
// {"data":{"token":"***","code":null}}: null is kept, so the log still shows that a value was
// absent.
QJsonValue masked(const QJsonValue &value)
{
    static const QStringList secrets{QStringLiteral("access_token"), QStringLiteral("renewal_token"), QStringLiteral("token"),
                                     QStringLiteral("code")};
    if (value.isObject()) {
        QJsonObject out;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            out.insert(it.key(),
                       secrets.contains(it.key()) && !it.value().isNull() ? QJsonValue(QStringLiteral("***")) : masked(it.value()));
        return out;
    }
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue &element : value.toArray())
            out.append(masked(element));
        return out;
    }
    return value;
}

// The stage the watchdog is timing. It never moves backwards, and Send is skipped when nothing
// signals it.
enum class Phase { Connect, Send, Receive };

QCoro::Task<bool> acceptsConnections(QUrl url)
{
    QTcpSocket probe;
    probe.connectToHost(url.host(), quint16(url.port(url.scheme() == QLatin1String("https") ? 443 : 80)));
    const bool connected = co_await engine::untilConnected(probe, std::chrono::seconds(2));
    probe.abort();
    co_return connected;
}

} // namespace

RestfulDataProvider::RestfulDataProvider(RestTimeouts timeouts, QObject *parent) : QObject(parent), m_timeouts(timeouts)
{}

RestfulDataProvider::~RestfulDataProvider() = default;

RestfulDataProvider &RestfulDataProvider::shared()
{
    static RestfulDataProvider *provider = new RestfulDataProvider;
    return *provider;
}

QUrl endpointUrl(RestfulAPIEndpoint endpoint)
{
    const AppConfig &config = AppConfig::shared();
    // Appends to the base path instead of replacing it: a base path of "/x" and "/v1/oauth2/otp"
    // give "/x/v1/oauth2/otp", with scheme, host and port taken from the base.
    const auto at = [](const QUrl &base, const char *path) {
        QUrl url = base;
        url.setPath(base.path() + QLatin1String(path));
        return url;
    };
    switch (endpoint) {
    case RestfulAPIEndpoint::authRequestToken: return at(config.oauthBaseUrl, "/v1/oauth2/auth");
    case RestfulAPIEndpoint::authRequestOtp: return at(config.oauthBaseUrl, "/v1/oauth2/otp");
    case RestfulAPIEndpoint::authVerifyOtp: return at(config.oauthBaseUrl, "/v1/oauth2/otp/verify");
    case RestfulAPIEndpoint::authNewSession: return at(config.accountBaseUrl, "/api/v1/auth/otp/new");
    case RestfulAPIEndpoint::authOtpCallback: return at(config.accountBaseUrl, "/api/v1/auth/otp/callback");
    case RestfulAPIEndpoint::authGoogleNewSession: return at(config.accountBaseUrl, "/api/v1/auth/google/new");
    case RestfulAPIEndpoint::authGoogleCallback: return at(config.accountBaseUrl, "/api/v1/auth/google/callback");
    case RestfulAPIEndpoint::authLogout: return at(config.accountBaseUrl, "/api/v1/user/session");
    case RestfulAPIEndpoint::authRenewToken: return at(config.accountBaseUrl, "/api/v1/user/session/renew");
    }
    Q_UNREACHABLE();
}

QString RestfulDataProvider::maskedForLog(const QJsonValue &value)
{
    return json::compactText(masked(value));
}

QCoro::Task<> RestfulDataProvider::initProvider()
{
    // m_client is set before clientReady goes out, so requests woken by the signal find it, and
    // those made in between do not wait at all. While the client lives, a second call does
    // nothing.
    if (!m_client) {
        m_client = MyHttpOverrides::sharedClient();
        // From the event loop, so that whoever built the client finishes its own step first.
        QTimer::singleShot(0, this, &RestfulDataProvider::clientReady);
    }
    co_return;
}

QCoro::Task<RestReply> RestfulDataProvider::get(RestfulAPIEndpoint endpoint)
{
    return send("GET", endpointUrl(endpoint), std::nullopt, false);
}

QCoro::Task<RestReply> RestfulDataProvider::post(RestfulAPIEndpoint endpoint, std::optional<QJsonObject> object)
{
    // No object means an empty body, while an empty object is sent as "{}"; the content type is
    // JSON in both cases.
    std::optional<QByteArray> body;
    if (object)
        body = QJsonDocument(*object).toJson(QJsonDocument::Compact);
    return send("POST", endpointUrl(endpoint), body, true);
}

QCoro::Task<RestReply> RestfulDataProvider::deleteSession()
{
    return send("DELETE", endpointUrl(RestfulAPIEndpoint::authLogout), std::nullopt, true);
}

// A QCoro task runs at once, up to its first suspension. The arguments are taken by value because
// the coroutine still uses them after suspending, when the caller's own may be gone.
QCoro::Task<RestReply> RestfulDataProvider::send(QByteArray method, QUrl url, std::optional<QByteArray> body, bool jsonContentType)
{
    if (!m_client) {
        qCDebug(lcRest).noquote() << QString::fromLatin1(method) + QStringLiteral(" | ") + url.toString()
                + QStringLiteral(" waits for the REST client");
        co_await qCoro(this, &RestfulDataProvider::clientReady);
    }
    const RestRequest request{method, url};
    qCDebug(lcRest).noquote() << QString::fromLatin1(method) + QStringLiteral(" | ") + url.toString();

    QNetworkRequest networkRequest(url);
    networkRequest.setMaximumRedirectsAllowed(5);
    // No credentials of any kind: no cookies in either direction.
    networkRequest.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    networkRequest.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (jsonContentType)
        networkRequest.setRawHeader("content-type", "application/json");

    QNetworkReply *reply = m_client->sendCustomRequest(networkRequest, method, body.value_or(QByteArray()));
    // The client is shared: the reply goes with this provider, so that one destroyed while
    // its request is under way takes the request with it and is never resumed.
    reply->setParent(this);
    // Releases the reply on every way out, thrown errors included. The deletion is delayed because
    // the coroutine can be resumed from inside the reply's own finished signal, where the sender
    // must stay alive.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(reply, [](QNetworkReply *r) { r->deleteLater(); });

    // The three time limits: to connect, to send, and to receive (the header, then each
    // part of the body).
    QTimer watchdog;
    watchdog.setSingleShot(true);
    Phase phase = Phase::Connect;
    std::optional<Phase> expired;
    // Starting a running timer restarts it, so each phase gets its full limit. Receive is entered
    // again for the header and for each arriving part: with a 30 s limit, a body coming in pieces
    // 20 s apart does not time out, however long the whole takes.
    const auto enter = [&](Phase next) {
        phase = next;
        watchdog.start(next == Phase::Connect ? m_timeouts.connect : next == Phase::Send ? m_timeouts.send : m_timeouts.receive);
    };
    // expired is recorded before abort, because abort makes the reply finish and so ends the wait
    // below, after which a timeout is told from other failures by this value alone.
    connect(&watchdog, &QTimer::timeout, reply, [&] {
        expired = phase;
        reply->abort();
    });
    // A finished TLS handshake shows that the connection is up. The watchdog is the context object
    // here and below, so these connections end with it when the coroutine leaves, and the captured
    // locals are not touched afterwards.
    connect(reply, &QNetworkReply::encrypted, &watchdog, [&] {
        if (phase == Phase::Connect)
            enter(Phase::Send);
    });
    // Bytes sent also show a connection, which covers plain HTTP with a body. Because of the phase
    // check, further progress neither restarts the send limit nor pulls Receive back to Send.
    connect(reply, &QNetworkReply::uploadProgress, &watchdog, [&](qint64 sent, qint64) {
        if (phase == Phase::Connect && sent > 0)
            enter(Phase::Send);
    });
    connect(reply, &QNetworkReply::requestSent, &watchdog, [&] { enter(Phase::Receive); });
    connect(reply, &QNetworkReply::metaDataChanged, &watchdog, [&] { enter(Phase::Receive); });
    connect(reply, &QNetworkReply::readyRead, &watchdog, [&] { enter(Phase::Receive); });
    enter(Phase::Connect);

    // A reply that has already finished will not emit finished again, and waiting for it would
    // hang.
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    watchdog.stop();

    // Qt's HTTP stack does not say when a plain connection is up or the request written,
    // so a limit that ran out before any sign of either is settled by asking whether the
    // server takes connections at all: if it does, it was the answer that never came.
    if (expired == Phase::Connect) {
        const bool reachable = co_await acceptsConnections(url);
        if (reachable)
            expired = Phase::Receive;
    }

    const auto fail = [&](RestError error) -> RestError {
        qCDebug(lcRest).noquote() << (error.message ? logText::oneLine(*error.message) : QStringLiteral("unknown error"));
        return error;
    };

    // Checked before anything is read from the reply, which after abort carries a cancellation
    // error and would otherwise be sorted as an ordinary failure.
    if (expired) {
        switch (*expired) {
        case Phase::Connect:
            throw fail(
                RestError(RestError::ConnectionTimeout, timeoutMessage("connection", "connect timeout", m_timeouts.connect), request));
        case Phase::Send:
            throw fail(RestError(RestError::SendTimeout, timeoutMessage("sending data", "send timeout", m_timeouts.send), request));
        case Phase::Receive:
            throw fail(
                RestError(RestError::ReceiveTimeout, timeoutMessage("receiving data", "receive timeout", m_timeouts.receive), request));
        }
    }

    // Qt also sets an error for statuses such as 404, so the presence of a status, not the error,
    // tells a server's answer from a transport failure.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        if (isConnectionFailure(reply->error()))
            throw fail(RestError(RestError::ConnectionError,
                                 QStringLiteral("The connection errored: %1 This indicates an error which most likely "
                                                "cannot be solved by the client.")
                                     .arg(reply->errorString()),
                                 request));
        throw fail(RestError(RestError::Unknown, std::nullopt, request));
    }

    RestReply result;
    result.status = statusAttribute.toInt();
    result.statusText = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    result.headers = reply->rawHeaderPairs();
    bool malformed = false;
    result.body = decodeBody(reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll(), &malformed);

    // The status is judged before the form of the body: a 502 with broken JSON is a BadResponse, a
    // 200 with broken JSON is Unknown. Both carry the reply.
    if (result.status < 200 || result.status > 299)
        throw fail(RestError(RestError::BadResponse, badResponseMessage(result.status), request, result));
    if (malformed)
        throw fail(RestError(RestError::Unknown, std::nullopt, request, result));

    qCDebug(lcRest).noquote() << QString::number(result.status) + QLatin1Char(' ') + bodyForLog(result.body);
    co_return result;
}
