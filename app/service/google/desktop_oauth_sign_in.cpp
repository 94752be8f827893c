/*
 * Obtains Google credentials, first from the protected text kept in the preferences, otherwise
 * through a consent page in the browser. Two coroutines meet in the current attempt object:
 * browserFlow opens the page and waits for the attempt's finished signal, while handleRedirect,
 * called by the loopback listener, exchanges the code and ends the attempt with the credentials. A
 * timeout or a newer sign-in ends the attempt without any. What comes out of the browser flow is
 * then stored, or the stored text removed when there is nothing. The parameters must be set before
 * the first sign-in.
 */
#include "service/google/desktop_oauth_sign_in.h"

#include "base/app_config.h"
#include "base/detach.h"
#include "model/decoding_error.h"
#include "model/json_fields.h"
#include "platform/url_opener.h"
#include "storage/data_protection.h"
#include "storage/preferences_store.h"

#include <QCoroSignal>
#include <QCryptographicHash>
#include <QFile>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QUrlQuery>

#include <sodium.h>

Q_LOGGING_CATEGORY(lcGoogle, "korvessa.google")

namespace {
// Both callers pass a multiple of three, so Base64 needs no padding: 24 bytes give 32 characters,
// 48 give 64. The latter fits the 43 to 128 characters PKCE allows for a verifier.
QString randomUrlSafe(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), size_t(raw.size()));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Hashes the verifier's text as sent later, not the random bytes behind it, since the token
// endpoint repeats this calculation on the text. The 32-byte digest becomes 43 characters.
QString pkceChallenge(const QString &verifier)
{
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Encoding names and values keeps separators inside a value from splitting it: ("a", "x y") and
// ("b", "1&2") give a=x%20y&b=1%262.
QByteArray formBody(const QList<QPair<QString, QString>> &fields)
{
    QByteArray body;
    for (const auto &[name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

// Shown for accepted and ignored redirects alike, so the page does not tell whether credentials
// were obtained.
LoopbackRedirectListener::Response signedInPage()
{
    QFile page(QStringLiteral(":/korvessa/google/signed_in.html"));
    page.open(QIODevice::ReadOnly);
    return {200, QByteArrayLiteral("text/html; charset=utf-8"), page.readAll()};
}
} // namespace

QString GoogleSignInParams::redirectUri() const
{
    return QStringLiteral("http://localhost:%1").arg(redirectPort);
}

// The scopes, redirect port and wait limit keep the defaults of the struct.
GoogleSignInParams GoogleSignInParams::fromConfig(const AppConfig &config)
{
    GoogleSignInParams p;
    p.clientId = config.googleClientId;
    p.clientSecret = config.googleClientSecret;
    p.authorizationEndpoint = config.googleAuthUrl;
    p.tokenEndpoint = config.googleTokenUrl;
    return p;
}

GoogleSignInAttempt::GoogleSignInAttempt(QString state, QString verifier, int limitMs, QObject *parent)
    : QObject(parent), state(std::move(state)), verifier(std::move(verifier))
{
    m_limit.setSingleShot(true);
    connect(&m_limit, &QTimer::timeout, this, [this] {
        // Set before end(), whose signal can resume browserFlow at once; that coroutine reads the
        // flag to decide whether to close the listener.
        timedOut = true;
        end(std::nullopt);
    });
    m_limit.start(limitMs);
}

void GoogleSignInAttempt::end(std::optional<GoogleCredentials> credentials)
{
    // The first ending wins: a later timeout, replacement or redirect changes neither the result
    // nor emits again.
    if (ended)
        return;
    ended = true;
    m_limit.stop();
    // Stored before the signal, because the waiting coroutine reads it as soon as it resumes.
    result = std::move(credentials);
    emit finished();
}

DesktopOAuthSignIn::DesktopOAuthSignIn(QObject *parent) : QObject(parent)
{
    m_openBrowser = [](const QUrl &url) { detach(UrlOpener::shared().launch(url)); };
    // A redirect from the token endpoint is not followed, so the client secret and code are not
    // sent on to another address; it counts as a status other than 200.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

DesktopOAuthSignIn &DesktopOAuthSignIn::shared()
{
    static DesktopOAuthSignIn *facility = new DesktopOAuthSignIn;
    return *facility;
}

void DesktopOAuthSignIn::setParams(const GoogleSignInParams &params)
{
    m_params = params;
}

QCoro::Task<> DesktopOAuthSignIn::signOut()
{
    QCoro::Task<bool> removing = PreferencesStore::shared().remove(QLatin1String(keyCredentials));
    co_await removing;
}

QCoro::Task<std::optional<GoogleCredentials>> DesktopOAuthSignIn::signIn()
{
    // The object may be destroyed while the kept credentials are read, so it is checked before
    // browserFlow uses its members.
    QPointer<DesktopOAuthSignIn> self(this);
    QCoro::Task<std::optional<GoogleCredentials>> reading = keptCredentials();
    const std::optional<GoogleCredentials> kept = co_await reading;
    if (kept || !self)
        co_return kept;
    QCoro::Task<std::optional<GoogleCredentials>> flow = browserFlow();
    const std::optional<GoogleCredentials> credentials = co_await flow;
    // Also called without credentials, which removes a kept text that did not decode.
    QCoro::Task<> keeping = keep(credentials);
    co_await keeping;
    co_return credentials;
}

QCoro::Task<std::optional<GoogleCredentials>> DesktopOAuthSignIn::browserFlow()
{
    // Made once and reused by later attempts; the port is read only here.
    if (!m_listener) {
        m_listener = new LoopbackRedirectListener(
            m_params.redirectPort, [this](LoopbackRedirectListener::Request r) { return handleRedirect(std::move(r)); }, this);
    }
    // Comes before the browser opens, so that the redirect finds a server, and runs for each
    // attempt because a timeout closes the listener.
    m_listener->listen();

    // Only one attempt waits at a time: a new one ends the one before, without credentials.
    if (m_attempt)
        m_attempt->end(std::nullopt);
    // The local pointer stays with this attempt even when a newer sign-in replaces m_attempt
    // during the wait.
    QPointer<GoogleSignInAttempt> attempt = new GoogleSignInAttempt(randomUrlSafe(24), randomUrlSafe(48), m_params.waitLimitMs, this);
    m_attempt = attempt;
    m_openBrowser(authorizationUrl(*attempt));

    // An opener that drives the redirect itself may already have ended the attempt; waiting for a
    // signal already emitted would never finish.
    if (!attempt->ended)
        co_await qCoro(attempt.data(), &GoogleSignInAttempt::finished);
    const std::optional<GoogleCredentials> result = attempt->result;
    // A replaced attempt must leave the listener open, as the newer one waits on it.
    if (attempt->timedOut && m_listener)
        m_listener->close();
    // Deletion is deferred because this code may be running inside the attempt's own finished
    // signal.
    attempt->deleteLater();
    co_return result;
}

QUrl DesktopOAuthSignIn::authorizationUrl(const GoogleSignInAttempt &attempt) const
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("client_id"), m_params.clientId);
    query.addQueryItem(QStringLiteral("response_type"), QStringLiteral("code"));
    query.addQueryItem(QStringLiteral("redirect_uri"), m_params.redirectUri());
    query.addQueryItem(QStringLiteral("scope"), m_params.scopes.join(QLatin1Char(' ')));
    query.addQueryItem(QStringLiteral("access_type"), QStringLiteral("offline"));
    query.addQueryItem(QStringLiteral("prompt"), QStringLiteral("consent"));
    query.addQueryItem(QStringLiteral("state"), attempt.state);
    // Only the challenge travels through the browser; the verifier stays here until the exchange.
    query.addQueryItem(QStringLiteral("code_challenge"), pkceChallenge(attempt.verifier));
    query.addQueryItem(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
    QUrl url = m_params.authorizationEndpoint;
    url.setQuery(query);
    return url;
}

QCoro::Task<LoopbackRedirectListener::Response> DesktopOAuthSignIn::handleRedirect(LoopbackRedirectListener::Request request)
{
    // A parameter given twice is not a redirect this program asked for (RFC 6749 3.1).
    const QStringList codes = request.query.allQueryItemValues(QStringLiteral("code"), QUrl::FullyDecoded);
    const QStringList states = request.query.allQueryItemValues(QStringLiteral("state"), QUrl::FullyDecoded);
    QPointer<GoogleSignInAttempt> attempt = m_attempt;
    // Ignored redirects leave the attempt waiting. One with a state but no code, for instance,
    // gives codes.size() 0 and changes nothing.
    if (codes.size() != 1 || states.size() != 1 || !attempt || attempt->ended || attempt->exchanging || states.first() != attempt->state)
        co_return signedInPage();

    // Set before the first suspension, so a reloaded page cannot send the same code a second time
    // meanwhile.
    attempt->exchanging = true;
    std::optional<GoogleCredentials> credentials;
    try {
        QCoro::Task<std::optional<GoogleCredentials>> exchanging = exchange(codes.first(), attempt->verifier);
        credentials = co_await exchanging;
    } catch (const std::exception &e) {
        // The attempt may have timed out and been deleted during the exchange, hence the check.
        if (attempt)
            attempt->exchanging = false;
        // The query holds the authorization code: method and path only.
        qCWarning(lcGoogle).noquote() << "Handling" << request.method << request.path << "failed:" << e.what();
        co_return LoopbackRedirectListener::Response{500, QByteArrayLiteral("text/plain; charset=utf-8"),
                                                     QByteArrayLiteral("Sign-in failed")};
    }
    if (attempt) {
        attempt->exchanging = false;
        // Without credentials the attempt is not ended, and another matching redirect is accepted
        // until the limit.
        if (credentials)
            attempt->end(credentials);
    }
    co_return signedInPage();
}

QCoro::Task<std::optional<GoogleCredentials>> DesktopOAuthSignIn::exchange(QString code, QString verifier)
{
    QNetworkRequest request(m_params.tokenEndpoint);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    // In milliseconds: Qt aborts a silent transfer after 30 seconds, which also ends the wait for
    // finished.
    request.setTransferTimeout(30000);
    // In the body, not the address: addresses end up in logs.
    const QByteArray body = formBody({{QStringLiteral("client_id"), m_params.clientId},
                                      {QStringLiteral("client_secret"), m_params.clientSecret},
                                      {QStringLiteral("code"), code},
                                      {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                      {QStringLiteral("redirect_uri"), m_params.redirectUri()},
                                      {QStringLiteral("code_verifier"), verifier}});
    std::unique_ptr<QNetworkReply> reply(m_network.post(request, body));
    co_await qCoro(reply.get(), &QNetworkReply::finished);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means that no HTTP answer arrived. This throws and the browser gets the 500
    // answer, whereas a refusal by the endpoint returns none.
    if (!status.isValid())
        throw std::runtime_error("the token endpoint could not be reached: " + reply->errorString().toStdString());
    if (status.toInt() != 200) {
        qCDebug(lcGoogle) << "The token endpoint answered" << status.toInt();
        co_return std::nullopt;
    }
    const std::optional<QJsonValue> answer = json::parseAny(reply->readAll());
    if (!answer || !answer->isObject())
        throw DecodingError("the token answer is not a JSON object");
    co_return GoogleCredentials::fromTokenAnswer(answer->toObject(), QDateTime::currentDateTimeUtc());
}

QCoro::Task<std::optional<GoogleCredentials>> DesktopOAuthSignIn::keptCredentials()
{
    const std::optional<QString> kept = PreferencesStore::shared().getString(QLatin1String(keyCredentials));
    if (!kept || kept->isEmpty())
        co_return std::nullopt;
    try {
        QCoro::Task<DataProtection> unlocking = DataProtection::currentUser();
        const DataProtection protection = co_await unlocking;
        const std::optional<QJsonValue> value = json::parseAny(protection.unprotectText(*kept));
        if (!value || !value->isObject())
            co_return std::nullopt;
        co_return GoogleCredentials::fromJson(value->toObject());
    } catch (const std::exception &e) {
        // Failures to unlock, unprotect or decode all count as nothing kept, so signIn goes on to
        // the browser.
        qCDebug(lcGoogle).noquote() << "The kept credentials do not decode:" << e.what();
        co_return std::nullopt;
    }
}

QCoro::Task<> DesktopOAuthSignIn::keep(std::optional<GoogleCredentials> credentials)
{
    if (!credentials) {
        QCoro::Task<> removing = signOut();
        co_await removing;
        co_return;
    }
    QString protectedText;
    try {
        QCoro::Task<DataProtection> unlocking = DataProtection::currentUser();
        const DataProtection protection = co_await unlocking;
        protectedText = protection.protectText(QJsonDocument(credentials->toJson()).toJson(QJsonDocument::Compact));
    } catch (const ProtectionError &e) {
        // Keeping them only spares the browser next time: the sign-in goes on without.
        qCDebug(lcGoogle).noquote() << "The credentials are not kept:" << e.what();
        // Leaves the preference as it was; only ProtectionError is absorbed here, other exceptions
        // reach the caller of signIn.
        co_return;
    }
    QCoro::Task<bool> writing = PreferencesStore::shared().setString(QLatin1String(keyCredentials), protectedText);
    co_await writing;
}
