/*
 * Runs the local backend as a command-line program: options become the peer settings, the
 * environment may replace the Google client's credentials, and both go into one DevBackend. The
 * country count is set before the server starts listening. Once it listens, the program prints the
 * address and the export lines for the client, then serves from the event loop until that ends.
 */
#include "devbackend/dev_backend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("korvessa-devbackend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Local stand-ins for the Korvessa OAuth, account and VPN services and Google's OAuth endpoints."));
    parser.addHelpOption();
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (default 8780)."), QStringLiteral("N"),
                                  QStringLiteral("8780"));
    const QCommandLineOption peerKey(QStringLiteral("peer-public-key"), QStringLiteral("The WireGuard peer's public key."),
                                     QStringLiteral("KEY"));
    const QCommandLineOption peerEndpoint(QStringLiteral("peer-endpoint"), QStringLiteral("The peer's host:port."),
                                          QStringLiteral("HOST:PORT"), QStringLiteral("127.0.0.1:51820"));
    const QCommandLineOption allowedIps(QStringLiteral("allowed-ips"), QStringLiteral("Addresses routed through the tunnel."),
                                        QStringLiteral("LIST"), QStringLiteral("10.66.0.0/24"));
    const QCommandLineOption clientAddress(QStringLiteral("client-address"), QStringLiteral("The client's tunnel address."),
                                           QStringLiteral("LIST"), QStringLiteral("10.66.0.2/32"));
    const QCommandLineOption dns(QStringLiteral("dns"), QStringLiteral("DNS servers for the tunnel (empty: none)."), QStringLiteral("LIST"),
                                 QStringLiteral("10.66.0.1"));
    const QCommandLineOption peerNetns(
        QStringLiteral("peer-netns"),
        QStringLiteral("Network namespace of a real WireGuard peer that learns each client key as it is issued."), QStringLiteral("NAME"));
    const QCommandLineOption peerInterface(QStringLiteral("peer-interface"), QStringLiteral("That peer's WireGuard interface."),
                                           QStringLiteral("NAME"), QStringLiteral("wgpeer"));
    const QCommandLineOption fullTunnel(
        QStringLiteral("full-tunnel"),
        QStringLiteral(
            "Issue configurations that route everything (0.0.0.0/0, ::/0) through the tunnel and set DNS to the peer's tunnel address."));
    const QCommandLineOption countries(
        QStringLiteral("countries"),
        QStringLiteral("Offer N countries (default 5): the five known ones, then made-up ones, each with a flag and a map of its own."),
        QStringLiteral("N"), QStringLiteral("5"));
    parser.addOptions({port, peerKey, peerEndpoint, allowedIps, clientAddress, dns, peerNetns, peerInterface, fullTunnel, countries});
    // Ends the program itself on --help or an unknown option, so the code below sees only options
    // that parsed.
    parser.process(app);

    const auto list = [&](const QCommandLineOption &option) { return parser.value(option).split(QLatin1Char(','), Qt::SkipEmptyParts); };
    devbackend::PeerOptions peer;
    peer.publicKey = parser.value(peerKey);
    peer.endpoint = parser.value(peerEndpoint);
    peer.allowedIps = list(allowedIps);
    peer.clientAddresses = list(clientAddress);
    peer.dns = list(dns);
    // Replaces the whole struct: only the key and endpoint survive, so --allowed-ips,
    // --client-address and --dns have no effect together with --full-tunnel.
    if (parser.isSet(fullTunnel))
        peer = devbackend::PeerOptions::fullTunnel(peer.publicKey, peer.endpoint);
    devbackend::GoogleClient google;
    // The built-in value stays only while the variable is unset; one set to an empty string
    // replaces it with an empty string.
    google.clientId = qEnvironmentVariable("KORVESSA_GOOGLE_CLIENT_ID", google.clientId);
    google.clientSecret = qEnvironmentVariable("KORVESSA_GOOGLE_CLIENT_SECRET", google.clientSecret);

    devbackend::DevBackend backend(peer, google);
    bool ok = false;
    const int countryCount = parser.value(countries).toInt(&ok);
    if (!ok || countryCount < 1 || countryCount > 600) {
        QTextStream(stderr) << "korvessa-devbackend: --countries takes a number from 1 to 600" << Qt::endl;
        return 2;
    }
    backend.setCountryCount(countryCount);
    const int wanted = parser.value(port).toInt(&ok);
    // The range is tested before the cast, which would wrap 65536 to 0 and so ask for a free port.
    // Listening is tried only for a number that passed, and a result of 0 means it failed.
    if (!ok || wanted < 0 || wanted > 65535 || backend.listen(quint16(wanted)) == 0) {
        QTextStream(stderr) << "korvessa-devbackend: cannot listen on 127.0.0.1:" << parser.value(port) << Qt::endl;
        return 1;
    }
    // Requests are handled in the event loop, so this is in place before the first configuration
    // is issued. Without --peer-netns, --peer-interface is ignored.
    if (parser.isSet(peerNetns))
        backend.teachPeerKeysIn(parser.value(peerNetns), parser.value(peerInterface));
    QTextStream out(stdout);
    // Printed after listening because --port 0 leaves the port unknown until then. Each endl
    // flushes, so a script reading a pipe gets the lines before exec blocks.
    out << "korvessa-devbackend: listening on " << backend.baseUrl().toString() << Qt::endl;
    for (const QString &assignment : backend.environment())
        out << "export " << assignment << Qt::endl;
    return QCoreApplication::exec();
}
