#pragma once

#include "service/google/google_credentials.h"
#include "service/google/loopback_redirect_listener.h"

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <optional>

struct AppConfig;

// The fixed parameters of the Google sign-in.
struct GoogleSignInParams {
    QStringList scopes{QStringLiteral("profile"), QStringLiteral("email")};
    quint16 redirectPort = 8000;
    int waitLimitMs = 60000;
    QString clientId;
    QString clientSecret;
    QUrl authorizationEndpoint;
    QUrl tokenEndpoint;

    // "http://localhost:8000", in the authorization and the token request alike.
    QString redirectUri() const;
    static GoogleSignInParams fromConfig(const AppConfig &config);
};

// One attempt of the browser flow: its state and PKCE verifier, its own time limit and,
// once it ends, its result.
class GoogleSignInAttempt : public QObject {
    Q_OBJECT
public:
    GoogleSignInAttempt(QString state, QString verifier, int limitMs, QObject *parent);

    const QString state;
    const QString verifier;
    bool exchanging = false;
    bool timedOut = false;
    bool ended = false;
    std::optional<GoogleCredentials> result;

    void end(std::optional<GoogleCredentials> credentials);

signals:
    void finished();

private:
    QTimer m_limit;
};

// The desktop OAuth sign-in for Google (the authorization-code flow for native apps with
// a loopback redirect and PKCE): opens the consent page in the browser, takes the code on
// the loopback listener, exchanges it at the token endpoint. One attempt at a time; a new
// attempt ends the one still waiting, which then gives no credentials.
class DesktopOAuthSignIn : public QObject {
    Q_OBJECT
public:
    using BrowserOpener = std::function<void(const QUrl &)>;

    explicit DesktopOAuthSignIn(QObject *parent = nullptr);
    static DesktopOAuthSignIn &shared();

    void setParams(const GoogleSignInParams &params);
    const GoogleSignInParams &params() const { return m_params; }
    // By default the URL-opener plug-in; tests drive the redirect themselves.
    void setBrowserOpener(BrowserOpener opener) { m_openBrowser = std::move(opener); }

    // Deletes the kept credentials.
    QCoro::Task<> signOut();
    // The kept credentials if they decode, else the browser flow's; none when the user
    // did not come back in time. Throws ListenError when the listener cannot open.
    QCoro::Task<std::optional<GoogleCredentials>> signIn();

    bool isListening() const { return m_listener && m_listener->isListening(); }
    // The attempt now waiting for the browser, if any.
    GoogleSignInAttempt *waitingAttempt() const { return m_attempt; }

    static constexpr const char *keyCredentials = "token";

private:
    QCoro::Task<std::optional<GoogleCredentials>> browserFlow();
    QCoro::Task<LoopbackRedirectListener::Response> handleRedirect(LoopbackRedirectListener::Request request);
    // None when the endpoint answers with a status other than 200; throws when the
    // exchange fails or the answer does not decode.
    QCoro::Task<std::optional<GoogleCredentials>> exchange(QString code, QString verifier);
    QUrl authorizationUrl(const GoogleSignInAttempt &attempt) const;
    QCoro::Task<std::optional<GoogleCredentials>> keptCredentials();
    QCoro::Task<> keep(std::optional<GoogleCredentials> credentials);

    GoogleSignInParams m_params;
    BrowserOpener m_openBrowser;
    QPointer<LoopbackRedirectListener> m_listener;
    QPointer<GoogleSignInAttempt> m_attempt;
    QNetworkAccessManager m_network;
};
