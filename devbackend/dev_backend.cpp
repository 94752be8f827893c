/*
 * Simulates, on a single local HTTP listener, the services a VPN client signs in to: e-mail codes,
 * account sessions, a GraphQL VPN endpoint, Google's OAuth and the location pictures. The
 * constructor registers the routes, and the handlers hand values on through in-memory sets: a
 * request token buys an e-mail code, that buys an authorisation code, and that, together with a
 * session state, buys the access token graphql checks. The Google path joins at the same point,
 * with a Google token in place of the authorisation code. Generated URLs contain the port, so
 * listen has to run before baseUrl, environment or a session or locations reply is useful.
 */
#include "devbackend/dev_backend.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <QRandomGenerator>
#include <QTextStream>
#include <QUrlQuery>

#include <chrono>
#include <cmath>

namespace devbackend {

namespace {

// Fills the buffer in 32-bit words, so bytes must be a multiple of 4 or the tail stays
// uninitialised. The default 24 bytes become 32 URL-safe characters; 32 bytes become 43, as the
// padding is dropped.
QString randomToken(int bytes = 24)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), bytes / 4);
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Builds text rather than a number so that leading zeros survive: six draws of 0, 0, 4, 2, 1, 7
// give "004217".
QString randomDigits(int count)
{
    QString out;
    for (int i = 0; i < count; ++i)
        out.append(QChar(u'0' + QRandomGenerator::system()->bounded(10)));
    return out;
}

// A body that is malformed or holds something other than a JSON object comes back as an empty
// object. Lookups in it then give empty strings, which the handlers' own checks have to turn down.
QJsonObject bodyObject(const QHttpServerRequest &request)
{
    return QJsonDocument::fromJson(request.body()).object();
}

// GraphQL reports failure inside the body: data is null and errors holds one message. Callers pass
// no HTTP status along with it, so a client has to look at errors to notice a refusal.
QJsonObject graphqlError(const QString &message)
{
    return {{QStringLiteral("data"), QJsonValue::Null},
            {QStringLiteral("errors"), QJsonArray{QJsonObject{{QStringLiteral("message"), message}}}}};
}

// Base64 turns 32 bytes into 44 characters including one "=". The length test therefore refuses
// the unpadded 43-character spelling, which the decoder alone would accept. Characters beyond
// Latin-1 turn into "?" in the conversion, which is outside the alphabet and aborts decoding.
bool isWireGuardKey(const QString &key)
{
    const auto decoded = QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 32 && key.size() == 44;
}

// The lower-cased code also names the bundled pictures: "DE" is looked up as de.svg under both
// flags and maps.
struct KnownCountry {
    const char *code;
    const char *name;
};
// The order matters: a count below the table's size keeps the first rows. The size is also the
// constructor's country count and the offset from which setCountryCount starts its generated
// codes.
constexpr KnownCountry kKnownCountries[] = {
    {"DE", "Germany"}, {"FR", "France"}, {"NL", "Netherlands"}, {"JP", "Japan"}, {"SE", "Sweden"},
};

// A made-up country's name, pronounceable and of a real name's length, the same for the
// same number on every run.
QString generatedName(quint32 seed)
{
    // A name is built from the sequence of draws, so reordering these entries, or adding a draw
    // before the last one, changes the names that existing seeds produce.
    static const char *const syllables[] = {"ka",  "lo",  "mi",  "ren", "sa", "tor", "vel", "an",  "is", "bu",  "dra", "el",
                                            "fen", "gor", "hal", "jun", "ke", "lis", "mon", "nor", "pa", "qui", "ros", "tu"};
    QRandomGenerator random(seed);
    QString name;
    // Gives 2, 3 or 4 syllables, so the name is never empty when its first letter is capitalised
    // below. The longest result is 12 letters, or 20 characters with the suffix.
    const int parts = 2 + int(random.bounded(3));
    for (int i = 0; i < parts; ++i)
        name += QString::fromLatin1(syllables[random.bounded(int(std::size(syllables)))]);
    name[0] = name.at(0).toUpper();
    if (random.bounded(5) == 0)
        name += QStringLiteral(" Islands");
    return name;
}

// Covers 0 to 0xFFFFFF and pads to six hex digits, so a draw of 255 reads "#0000FF" and not the
// invalid "#FF". It advances the caller's generator by one draw.
QString colour(QRandomGenerator &random)
{
    return QStringLiteral("#%1").arg(random.bounded(0x1000000), 6, 16, QLatin1Char('0')).toUpper();
}

// A flag of its own: three bands across or down, sometimes with a disc or a cross.
QByteArray generatedFlag(quint32 seed)
{
    // The name, flag and map functions each start their own generator from the seed, so a change
    // to the draws in one leaves the other two pictures or names as they were.
    QRandomGenerator random(seed);
    const bool down = random.bounded(2) == 1;
    QString shapes;
    for (int band = 0; band < 3; ++band)
        shapes += down ? QStringLiteral("<rect x=\"%1\" width=\"20\" height=\"60\" fill=\"%2\"/>").arg(band * 20).arg(colour(random))
                       : QStringLiteral("<rect y=\"%1\" width=\"60\" height=\"20\" fill=\"%2\"/>").arg(band * 20).arg(colour(random));
    // One of three outcomes: a disc, a cross, or the bare bands by way of default.
    switch (random.bounded(3)) {
    case 0: shapes += QStringLiteral("<circle cx=\"30\" cy=\"30\" r=\"12\" fill=\"%1\"/>").arg(colour(random)); break;
    case 1:
        // Both bars use the marker %1, and a single arg call replaces each occurrence, so the
        // cross gets one colour from one draw.
        shapes +=
            QStringLiteral("<rect x=\"18\" width=\"8\" height=\"60\" fill=\"%1\"/><rect y=\"26\" width=\"60\" height=\"8\" fill=\"%1\"/>")
                .arg(colour(random));
        break;
    default: break;
    }
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"60\" height=\"60\" viewBox=\"0 0 60 60\">%1</svg>")
        .arg(shapes)
        .toUtf8();
}

// A map of its own: a closed outline of 18 points around the middle, each at its own distance.
QByteArray generatedMap(quint32 seed)
{
    QRandomGenerator random(seed);
    QString path;
    constexpr int points = 18;
    for (int i = 0; i < points; ++i) {
        // Eighteen steps of 20 degrees, starting at the right-hand side and going round once.
        const double angle = 2 * M_PI * i / points;
        // Reach runs from 60 to 89, which keeps coordinates between 11 and 189 and so leaves room
        // for the stroke inside the 200 by 200 box. With a reach of 75 the first point is written
        // "M175 100"; the closing Z joins the last point back to it.
        const double reach = 60 + random.bounded(30);
        path += QStringLiteral("%1%2 %3 ")
                    .arg(i == 0 ? QLatin1Char('M') : QLatin1Char('L'))
                    .arg(qRound(100 + reach * std::cos(angle)))
                    .arg(qRound(100 + reach * std::sin(angle)));
    }
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"200\" height=\"200\" viewBox=\"0 0 200 200\"><path d=\"%1Z\" "
                          "fill=\"#FFD9CB\" stroke=\"#FF6D3A\" stroke-width=\"3\" stroke-linejoin=\"round\"/></svg>")
        .arg(path)
        .toUtf8();
}

} // namespace

// Header names are matched without regard to case and the first match wins. An absent header and
// one with an empty value both give an empty array.
QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// Routes are registered once, here, and their handlers capture this, reading m_peer, m_google and
// the country list at request time. A later setCountryCount therefore takes effect without
// registering anything again.
DevBackend::DevBackend(PeerOptions peer, GoogleClient google, QObject *parent)
    : QObject(parent), m_peer(std::move(peer)), m_google(std::move(google))
{
    setCountryCount(int(std::size(kKnownCountries)));
    // Without a configured key, 32 random bytes (8 words of 4) are encoded instead, so issued
    // configurations still carry a well-formed 44-character key. No matching private key is
    // produced.
    if (m_peer.publicKey.isEmpty()) {
        QByteArray key(32, Qt::Uninitialized);
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(key.data()), 8);
        m_peer.publicKey = QString::fromLatin1(key.toBase64());
    }
    using Method = QHttpServerRequest::Method;

    // OAuth service: the e-mail code flow.
    m_server.route("/v1/oauth2/auth", Method::Get, [this](const QHttpServerRequest &request) {
        record(request);
        const QString token = randomToken();
        // The token is looked up but not removed by the next step, so a client can ask for another
        // code with the same one.
        m_requestTokens.insert(token);
        m_secrets << token;
        return json({{QStringLiteral("token"), token}});
    });
    m_server.route("/v1/oauth2/otp", Method::Post, [this](const QHttpServerRequest &request) {
        record(request);
        const QJsonObject body = bodyObject(request);
        const QString email = body.value(QStringLiteral("email")).toString().trimmed();
        // An unparsable body also ends here, because both values are then empty.
        if (email.isEmpty() || !m_requestTokens.contains(body.value(QStringLiteral("token")).toString()))
            return json({{QStringLiteral("success"), false}, {QStringLiteral("message"), QStringLiteral("Invalid request")}},
                        QHttpServerResponse::StatusCode::BadRequest);
        const QString code = randomDigits(6);
        // Stored under the lower-cased address, which is how verification and lastCodeFor look it
        // up. A second request for the same address replaces the earlier code.
        m_codes.insert(email.toLower(), code);
        m_secrets << code;
        QTextStream(stdout) << "devbackend: e-mail code for " << email << " is " << code << Qt::endl;
        emit codeSent(email, code);
        return json({{QStringLiteral("success"), true}});
    });
    m_server.route("/v1/oauth2/otp/verify", Method::Post, [this](const QHttpServerRequest &request) {
        record(request);
        const QJsonObject body = bodyObject(request);
        const QString email = body.value(QStringLiteral("email")).toString().trimmed().toLower();
        const QString otp = body.value(QStringLiteral("otp")).toString();
        // The contains test is needed because value() returns an empty string for an unknown
        // address, and that would equal an empty otp.
        if (!m_codes.contains(email) || m_codes.value(email).compare(otp, Qt::CaseInsensitive) != 0)
            return json({{QStringLiteral("success"), false}});
        // A correct code is spent here, after which lastCodeFor finds nothing. A wrong attempt
        // returns earlier and leaves the code usable.
        m_codes.remove(email);
        const QString code = randomToken();
        m_authorisationCodes.insert(code);
        m_secrets << code;
        return json({{QStringLiteral("success"), true}, {QStringLiteral("code"), code}});
    });

    // Account service.
    const auto newSession = [this](const QHttpServerRequest &request) {
        record(request);
        // The explicit this-> is required: inside the lambda the plain name would mean the local
        // variable being declared, not the method.
        return json({{QStringLiteral("data"), this->newSession()}});
    };
    m_server.route("/api/v1/auth/otp/new", Method::Get, newSession);
    m_server.route("/api/v1/auth/google/new", Method::Get, newSession);
    m_server.route("/api/v1/auth/otp/callback", Method::Post, [this](const QHttpServerRequest &request) {
        record(request);
        const QJsonObject body = bodyObject(request);
        const QString code = body.value(QStringLiteral("code")).toString();
        const QString state = body.value(QStringLiteral("session_params")).toObject().value(QStringLiteral("state")).toString();
        // Both removals consume what they find, so neither value works twice. The test stops at
        // the first failure: a bad code leaves the state intact, while a good code with a bad
        // state is used up.
        if (!m_authorisationCodes.remove(code) || !m_states.remove(state))
            return json({{QStringLiteral("message"), QStringLiteral("Invalid sign-in session")}},
                        QHttpServerResponse::StatusCode::Unauthorized);
        return issueSession();
    });
    m_server.route("/api/v1/auth/google/callback", Method::Post, [this](const QHttpServerRequest &request) {
        record(request);
        const QJsonObject body = bodyObject(request);
        const QString google = body.value(QStringLiteral("access_token")).toString();
        const QString state = body.value(QStringLiteral("session_params")).toObject().value(QStringLiteral("state")).toString();
        // Unlike the authorisation code above, the Google token is only looked up and stays valid;
        // the state is what limits a sign-in session to one use.
        if (!m_googleTokens.contains(google) || !m_states.remove(state))
            return json({{QStringLiteral("message"), QStringLiteral("Invalid Google sign-in")}},
                        QHttpServerResponse::StatusCode::Unauthorized);
        return issueSession();
    });
    m_server.route("/api/v1/user/session", Method::Delete, [this](const QHttpServerRequest &request) {
        record(request);
        return json({{QStringLiteral("success"), true}});
    });
    // The client sends no credentials with a renewal, so a stand-in can only hand out a
    // fresh session; it does so only once somebody has signed in.
    m_server.route("/api/v1/user/session/renew", Method::Post, [this](const QHttpServerRequest &request) {
        record(request);
        if (m_accessTokens.isEmpty())
            return json({{QStringLiteral("message"), QStringLiteral("No session to renew")}},
                        QHttpServerResponse::StatusCode::Unauthorized);
        return issueSession();
    });

    // VPN service.
    m_server.route("/graphql/v1", Method::Post, [this](const QHttpServerRequest &request) { return graphql(request); });

    // Google's OAuth endpoints.
    m_server.route("/o/oauth2/v2/auth", Method::Get, [this](const QHttpServerRequest &request) { return googleAuthorize(request); });
    // The graphql, googleAuthorize and googleToken handlers call record themselves, so these
    // lambdas must not do so as well or requests would be listed twice.
    m_server.route("/token", Method::Post, [this](const QHttpServerRequest &request) { return googleToken(request); });

    // Flag and map pictures named in the locations.
    m_server.route("/assets/flags/<arg>", [this](const QString &file) { return asset(QStringLiteral("flags"), file); });
    // Pictures are counted by asset rather than passed to record, so they do not show up in
    // m_requests.
    m_server.route("/assets/maps/<arg>", [this](const QString &file) { return asset(QStringLiteral("maps"), file); });
}

// Replaces the whole list. A country depends on its index and not on count, so going from 10 to 50
// leaves the first 10 unchanged. The code search relies on a free pair being left, which limits
// count to 26 * 26 = 676.
void DevBackend::setCountryCount(int count)
{
    m_countries.clear();
    for (int i = 0; i < count; ++i) {
        if (i < int(std::size(kKnownCountries))) {
            const KnownCountry &known = kKnownCountries[i];
            const QString lower = QString::fromLatin1(known.code).toLower() + QStringLiteral(".svg");
            const auto resource = [](const QString &path) {
                QFile file(path);
                file.open(QIODevice::ReadOnly);
                return file.readAll();
            };
            m_countries.append({QString::fromLatin1(known.code), QString::fromLatin1(known.name),
                                resource(QStringLiteral(":/devbackend/assets/flags/") + lower),
                                resource(QStringLiteral(":/devbackend/assets/maps/") + lower)});
            continue;
        }
        // Two-letter codes from AA on, passing over the known ones, so that every
        // interface name stays within Linux's 15 characters.
        QString code;
        // With five known countries, index 5 starts at n = 0 and gets AA, index 6 gets AB and
        // index 31 gets BA. Index 87 starts at 82, which spells DE; that is taken, so it moves on
        // to DF. Index 88 then starts at DF and moves on to DG.
        for (int n = int(m_countries.size()) - int(std::size(kKnownCountries));; ++n) {
            code = QString(QChar(u'A' + (n / 26) % 26)) + QChar(u'A' + n % 26);
            if (std::none_of(m_countries.begin(), m_countries.end(), [&](const Country &c) { return c.code == code; }))
                break;
        }
        const quint32 seed = quint32(i);
        m_countries.append({code, generatedName(seed), generatedFlag(seed), generatedMap(seed)});
    }
}

QStringList DevBackend::countryCodes() const
{
    QStringList codes;
    for (const Country &c : m_countries)
        codes << c.code;
    return codes;
}

// The path has to be spelled as asset builds it, for example "/assets/flags/de.svg". A path nobody
// asked for gives 0.
int DevBackend::assetFetches(const QString &path) const
{
    return m_assetFetches.value(path);
}

// Binds to loopback only. Port 0 lets the system choose a free port, and the value kept and
// returned is the one in use, or 0 when listening failed.
quint16 DevBackend::listen(quint16 port)
{
    m_port = quint16(m_server.listen(QHostAddress::LocalHost, port));
    return m_port;
}

QUrl DevBackend::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

// Entries have the NAME=value form of a process environment. The three services share one base
// address because their routes differ by path; the two Google entries are complete endpoint URLs.
QStringList DevBackend::environment() const
{
    const QString base = baseUrl().toString();
    return {QStringLiteral("KORVESSA_OAUTH_BASE_URL=") + base, QStringLiteral("KORVESSA_ACCOUNT_BASE_URL=") + base,
            QStringLiteral("KORVESSA_VPN_BASE_URL=") + base,
            QStringLiteral("KORVESSA_GOOGLE_AUTH_URL=") + base + QStringLiteral("/o/oauth2/v2/auth"),
            QStringLiteral("KORVESSA_GOOGLE_TOKEN_URL=") + base + QStringLiteral("/token")};
}

// Accepts the address in any case and with surrounding spaces. Nothing is returned if no code was
// requested or if it has already been verified.
std::optional<QString> DevBackend::lastCodeFor(const QString &email) const
{
    const auto it = m_codes.constFind(email.trimmed().toLower());
    if (it == m_codes.cend())
        return std::nullopt;
    return *it;
}

void DevBackend::record(const QHttpServerRequest &request)
{
    static const QHash<QHttpServerRequest::Method, QByteArray> names{{QHttpServerRequest::Method::Get, "GET"},
                                                                     {QHttpServerRequest::Method::Post, "POST"},
                                                                     {QHttpServerRequest::Method::Delete, "DELETE"},
                                                                     {QHttpServerRequest::Method::Put, "PUT"},
                                                                     {QHttpServerRequest::Method::Head, "HEAD"}};
    // The steady clock is monotonic, so differences between recorded times are dependable in
    // milliseconds, but the values are not times of day.
    const auto now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch());
    // Methods outside the table are listed as "OTHER". The path is stored without its query
    // string.
    m_requests.append({names.value(request.method(), "OTHER"), request.url().path(), request.headers(), request.body(), now.count()});
}

QHttpServerResponse DevBackend::json(const QJsonObject &body, QHttpServerResponse::StatusCode status) const
{
    return QHttpServerResponse(QByteArrayLiteral("application/json"), QJsonDocument(body).toJson(QJsonDocument::Compact), status);
}

void DevBackend::teachPeerKeysIn(const QString &netns, const QString &peerInterface)
{
    // configIssued fires only for well-formed WireGuard keys, so nothing else from a
    // client reaches the command line; no shell is involved.
    const QString addresses = m_peer.clientAddresses.join(QLatin1Char(','));
    // The slot runs directly inside the emit in graphql, and execute blocks until the command
    // ends, so the peer has been given the key before the client receives its configuration. The
    // addresses are fixed when this method is called, and calling it again adds a second command
    // per key.
    connect(this, &DevBackend::configIssued, this, [netns, peerInterface, addresses](const QString &, const QString &key) {
        QProcess::execute(QStringLiteral("ip"),
                          {QStringLiteral("netns"), QStringLiteral("exec"), netns, QStringLiteral("wg"), QStringLiteral("set"),
                           peerInterface, QStringLiteral("peer"), key, QStringLiteral("allowed-ips"), addresses});
    });
}

// Makes no checks of its own; callers must have validated the sign-in first. Only the access token
// is remembered for later checks, and earlier ones stay valid alongside it. The renewal token is
// merely added to m_secrets.
QHttpServerResponse DevBackend::issueSession()
{
    const QString access = randomToken(32);
    const QString renewal = randomToken(32);
    m_accessTokens.insert(access);
    m_secrets << access << renewal;
    return json(
        {{QStringLiteral("data"), QJsonObject{{QStringLiteral("access_token"), access}, {QStringLiteral("renewal_token"), renewal}}}});
}

// The state stays in m_states until one of the two callbacks removes it, which ties a callback to
// a session started here.
QJsonObject DevBackend::newSession()
{
    const QString state = randomToken();
    m_states.insert(state);
    return {{QStringLiteral("session_params"), QJsonObject{{QStringLiteral("state"), state}}},
            {QStringLiteral("url"), baseUrl().toString() + QStringLiteral("/session/") + state}};
}

// The complete list goes out as a single page, so both cursors are null and total_count equals the
// number of entries. Picture names are lower-cased to match the comparison in asset, while the
// code itself keeps its case.
QJsonObject DevBackend::locations() const
{
    QJsonArray entries;
    for (const Country &c : m_countries) {
        const QString lower = c.code.toLower();
        entries.append(QJsonObject{
            {QStringLiteral("country"),
             QJsonObject{
                 {QStringLiteral("code"), c.code},
                 {QStringLiteral("name"), c.name},
                 {QStringLiteral("icon"), baseUrl().toString() + QStringLiteral("/assets/flags/") + lower + QStringLiteral(".svg")},
                 {QStringLiteral("map"), baseUrl().toString() + QStringLiteral("/assets/maps/") + lower + QStringLiteral(".svg")}}}});
    }
    return {{QStringLiteral("entries"), entries},
            {QStringLiteral("metadata"),
             QJsonObject{{QStringLiteral("after"), QJsonValue::Null},
                         {QStringLiteral("before"), QJsonValue::Null},
                         {QStringLiteral("total_count"), int(m_countries.size())}}}};
}

QHttpServerResponse DevBackend::graphql(const QHttpServerRequest &request)
{
    record(request);
    // The header is compared whole, so it has to be the bare access token with no scheme word in
    // front. A missing header gives an empty string, which issueSession never stores.
    if (!m_accessTokens.contains(QString::fromUtf8(request.value("Authorization"))))
        return json(graphqlError(QStringLiteral("unauthorized")));
    const QJsonObject body = bodyObject(request);
    const QString query = body.value(QStringLiteral("query")).toString().trimmed();
    const QJsonObject input = body.value(QStringLiteral("variables")).toObject().value(QStringLiteral("input")).toObject();

    // Operations are recognised by text and not parsed: the keyword must come first and the call
    // must appear with exactly this spacing.
    if (query.startsWith(QLatin1String("query")) && query.contains(QLatin1String("locations(input: $input)")))
        return json({{QStringLiteral("data"), QJsonObject{{QStringLiteral("locations"), locations()}}}});

    if (query.startsWith(QLatin1String("mutation")) && query.contains(QLatin1String("request_wireguard_config(input: $input)"))) {
        const QString country = input.value(QStringLiteral("country_code")).toString();
        const QString publicKey = input.value(QStringLiteral("public_key")).toString();
        // The comparison is case-sensitive, so "de" is unknown although "DE" exists. The order of
        // the checks decides which error is seen: a busy server is reported before a malformed
        // key.
        const bool known = std::any_of(m_countries.begin(), m_countries.end(), [&](const Country &c) { return country == c.code; });
        if (!known)
            return json(graphqlError(QStringLiteral("unknown country_code")));
        if (m_serversBusy)
            return json(graphqlError(QStringLiteral("no server available")));
        if (!isWireGuardKey(publicKey))
            return json(graphqlError(QStringLiteral("invalid public_key")));
        // Must stay after the key check, because teachPeerKeysIn puts the key on a command line,
        // and before the reply, so that the peer is ready first.
        emit configIssued(country, publicKey);
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The lifetime given is 86400 seconds, one day after created_at. For country "DE" the name
        // is "dev-de".
        const QJsonObject config{{QStringLiteral("interface"),
                                  QJsonObject{{QStringLiteral("address"), QJsonArray::fromStringList(m_peer.clientAddresses)},
                                              {QStringLiteral("dns"), QJsonArray::fromStringList(m_peer.dns)},
                                              {QStringLiteral("mtu"), m_peer.mtu},
                                              {QStringLiteral("table"), QJsonValue::Null}}},
                                 {QStringLiteral("metadata"),
                                  QJsonObject{{QStringLiteral("created_at"), now},
                                              {QStringLiteral("description"), QStringLiteral("Development configuration")},
                                              {QStringLiteral("expires_at"), now + 86400},
                                              {QStringLiteral("name"), QStringLiteral("dev-") + country.toLower()}}},
                                 {QStringLiteral("peers"),
                                  QJsonArray{QJsonObject{{QStringLiteral("allowed_ips"), QJsonArray::fromStringList(m_peer.allowedIps)},
                                                         {QStringLiteral("endpoint"), m_peer.endpoint},
                                                         {QStringLiteral("persistent_keepalive"), m_peer.persistentKeepalive},
                                                         {QStringLiteral("preshared_key"), QJsonValue::Null},
                                                         {QStringLiteral("public_key"), m_peer.publicKey}}}}};
        return json({{QStringLiteral("data"), QJsonObject{{QStringLiteral("request_wireguard_config"), config}}}});
    }
    return json(graphqlError(QStringLiteral("unsupported operation")));
}

QHttpServerResponse DevBackend::googleAuthorize(const QHttpServerRequest &request)
{
    record(request);
    const QUrlQuery query(request.url());
    const QUrl redirect(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded));
    const bool loopback = redirect.scheme() == QLatin1String("http")
        && (redirect.host() == QLatin1String("localhost") || redirect.host() == QLatin1String("127.0.0.1"));
    // A refused request is answered directly with 400 and not redirected, since the redirect
    // address is itself among the things being checked. Any port and path are accepted as long as
    // the host is loopback and the scheme is http.
    if (query.queryItemValue(QStringLiteral("client_id")) != m_google.clientId || !loopback
        || query.queryItemValue(QStringLiteral("response_type")) != QLatin1String("code")
        || query.queryItemValue(QStringLiteral("code_challenge_method")) != QLatin1String("S256"))
        return QHttpServerResponse(QByteArrayLiteral("text/plain"), QByteArrayLiteral("invalid_request"),
                                   QHttpServerResponse::StatusCode::BadRequest);
    const QString code = randomToken();
    m_secrets << code;
    // Keeps the challenge and redirect address with the code, so that googleToken can demand the
    // matching verifier and the same address.
    m_googleCodes.insert(code, {query.queryItemValue(QStringLiteral("code_challenge")), redirect.toString()});
    QUrl target = redirect;
    QUrlQuery back;
    back.addQueryItem(QStringLiteral("code"), code);
    back.addQueryItem(QStringLiteral("state"), query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded));
    // Replaces any query the redirect address already had; the client gets back just code and its
    // own state.
    target.setQuery(back);
    QHttpServerResponse response(QByteArrayLiteral("text/html"),
                                 QByteArrayLiteral("<!doctype html><title>Signing in</title><p>Signing in&hellip;</p>"),
                                 QHttpServerResponse::StatusCode::Found);
    response.setHeader("Location", target.toEncoded());
    return response;
}

QHttpServerResponse DevBackend::googleToken(const QHttpServerRequest &request)
{
    record(request);
    // The client's credentials and the code come in a form body, never in the address.
    const QUrlQuery query(QString::fromUtf8(request.body()).replace(QLatin1Char('+'), QLatin1Char(' ')));
    // Form encoding writes a space as "+", which QUrlQuery leaves alone, hence the replacement
    // above; a real plus arrives as %2B and is decoded later. The prefix test lets a charset
    // follow the content type.
    if (!request.url().query().isEmpty() || !request.value("Content-Type").startsWith("application/x-www-form-urlencoded"))
        return json({{QStringLiteral("error"), QStringLiteral("invalid_request")}}, QHttpServerResponse::StatusCode::BadRequest);
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    const QString verifier = query.queryItemValue(QStringLiteral("code_verifier"), QUrl::FullyDecoded);
    // PKCE's S256 form: the 32-byte SHA-256 digest as 43 URL-safe characters without padding.
    // Keeping the padding would make the comparison with the client's challenge fail.
    const QString challenge = QString::fromLatin1(QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                                                      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    // An unknown code gives a default-constructed grant here; the contains test below is what
    // rejects it.
    const GoogleGrant grant = m_googleCodes.value(code);
    const bool valid = m_googleCodes.contains(code) && grant.challenge == challenge
        && query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded) == grant.redirectUri
        && query.queryItemValue(QStringLiteral("client_id")) == m_google.clientId
        && query.queryItemValue(QStringLiteral("client_secret"), QUrl::FullyDecoded) == m_google.clientSecret
        && query.queryItemValue(QStringLiteral("grant_type")) == QLatin1String("authorization_code");
    if (!valid)
        return json({{QStringLiteral("error"), QStringLiteral("invalid_grant")}}, QHttpServerResponse::StatusCode::BadRequest);
    // The code is spent only by a successful exchange. Requests refused above leave it available
    // for another try.
    m_googleCodes.remove(code);
    const QString token = QStringLiteral("ya29.") + randomToken(32);
    m_googleTokens.insert(token);
    m_secrets << token;
    return json({{QStringLiteral("access_token"), token},
                 {QStringLiteral("expires_in"), 3599},
                 {QStringLiteral("scope"), QStringLiteral("openid https://www.googleapis.com/auth/userinfo.email")},
                 {QStringLiteral("token_type"), QStringLiteral("Bearer")}});
}

// Counts the request before looking for the file, so fetches that end in 404 are included. Any
// folder other than "flags" yields the map; the two routes pass only "flags" and "maps".
QHttpServerResponse DevBackend::asset(const QString &folder, const QString &file)
{
    const QString path = QStringLiteral("/assets/%1/%2").arg(folder, file);
    ++m_assetFetches[path];
    for (const Country &c : m_countries)
        if (file == c.code.toLower() + QStringLiteral(".svg"))
            return QHttpServerResponse(QByteArrayLiteral("image/svg+xml"), folder == QLatin1String("flags") ? c.flag : c.map);
    return QHttpServerResponse(QHttpServerResponse::StatusCode::NotFound);
}

} // namespace devbackend
