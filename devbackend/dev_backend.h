#pragma once

#include <QHash>
#include <QHttpServer>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace devbackend {

// The WireGuard peer the issued configurations point at.
struct PeerOptions {
    QString publicKey; // empty: a random key (no real peer behind it)
    QString endpoint = QStringLiteral("127.0.0.1:51820");
    QStringList allowedIps{QStringLiteral("10.66.0.0/24")};
    QStringList clientAddresses{QStringLiteral("10.66.0.2/32")};
    QStringList dns{QStringLiteral("10.66.0.1")};
    int mtu = 1420;
    int persistentKeepalive = 25;

    // Everything through the tunnel, IPv4 and IPv6, with the peer's tunnel address
    // (10.66.0.1) as the DNS server: what a consumer VPN service hands out.
    static PeerOptions fullTunnel(const QString &publicKey, const QString &endpoint)
    {
        PeerOptions options;
        options.publicKey = publicKey;
        options.endpoint = endpoint;
        options.allowedIps = {QStringLiteral("0.0.0.0/0"), QStringLiteral("::/0")};
        options.clientAddresses = {QStringLiteral("10.66.0.2/32"), QStringLiteral("fd66::2/128")};
        options.dns = {QStringLiteral("10.66.0.1")};
        return options;
    }
};

struct GoogleClient {
    QString clientId = QStringLiteral(KORVESSA_DEFAULT_GOOGLE_CLIENT_ID);
    QString clientSecret = QStringLiteral(KORVESSA_DEFAULT_GOOGLE_CLIENT_SECRET);
};

// What the backend received, for tests to check what the client put on the wire.
struct RecordedRequest {
    QByteArray method;
    QString path;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    // When it arrived, in milliseconds of the steady clock (CLOCK_MONOTONIC).
    double receivedAtMs = 0;
    QByteArray header(const QByteArray &name) const;
};

// One HTTP server on loopback serving every endpoint the client talks to.
class DevBackend : public QObject {
    Q_OBJECT
public:
    explicit DevBackend(PeerOptions peer = {}, GoogleClient google = {}, QObject *parent = nullptr);

    // Listens on 127.0.0.1; port 0 picks a free one. Returns the port, 0 on failure.
    quint16 listen(quint16 port = 0);
    QUrl baseUrl() const;
    // KORVESSA_* assignments that point the client here.
    QStringList environment() const;

    std::optional<QString> lastCodeFor(const QString &email) const;
    bool isValidAccessToken(const QString &token) const { return m_accessTokens.contains(token); }
    // Every token and code handed out so far, for tests that look for them where they
    // must never appear.
    const QStringList &secretsIssued() const { return m_secrets; }
    const QList<RecordedRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }
    // While set, every configuration request fails, as when a country's servers are full.
    void setServersBusy(bool busy) { m_serversBusy = busy; }
    const PeerOptions &peer() const { return m_peer; }
    // Offers count countries: Germany, France, the Netherlands, Japan and Sweden (the
    // default five), then made-up ones with codes from AA on, each with a flag and a map
    // of its own.
    void setCountryCount(int count);
    QStringList countryCodes() const;
    // How often the picture at path ("/assets/flags/de.svg") was served.
    int assetFetches(const QString &path) const;
    // A real WireGuard peer (interface peerInterface) in network namespace netns learns
    // each client key as a configuration is issued for it, with the client addresses allowed.
    void teachPeerKeysIn(const QString &netns, const QString &peerInterface = QStringLiteral("wgpeer"));

signals:
    // A code "e-mailed" to an address.
    void codeSent(const QString &email, const QString &code);
    // A configuration was issued for a client's public key.
    void configIssued(const QString &countryCode, const QString &clientPublicKey);

private:
    void record(const QHttpServerRequest &request);
    QHttpServerResponse json(const QJsonObject &body, QHttpServerResponse::StatusCode status = QHttpServerResponse::StatusCode::Ok) const;
    QJsonObject newSession();
    // {"data": {"access_token", "renewal_token"}} with a new access token the VPN service accepts.
    QHttpServerResponse issueSession();
    QJsonObject locations() const;
    QHttpServerResponse graphql(const QHttpServerRequest &request);
    QHttpServerResponse googleAuthorize(const QHttpServerRequest &request);
    QHttpServerResponse googleToken(const QHttpServerRequest &request);
    QHttpServerResponse asset(const QString &folder, const QString &file);

    QHttpServer m_server;
    quint16 m_port = 0;
    PeerOptions m_peer;
    GoogleClient m_google;
    QList<RecordedRequest> m_requests;
    bool m_serversBusy = false;
    struct Country {
        QString code;
        QString name;
        QByteArray flag; // SVG
        QByteArray map; // SVG
    };
    QList<Country> m_countries;
    QHash<QString, int> m_assetFetches;

    QSet<QString> m_requestTokens;
    QHash<QString, QString> m_codes; // e-mail address -> code
    QSet<QString> m_authorisationCodes; // from a verified code, for the callback
    QSet<QString> m_states; // session states issued
    QSet<QString> m_accessTokens;
    QStringList m_secrets;
    struct GoogleGrant {
        QString challenge; // PKCE, S256
        QString redirectUri; // must come again with the code
    };
    QHash<QString, GoogleGrant> m_googleCodes;
    QSet<QString> m_googleTokens;
};

} // namespace devbackend
