#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tunneld {

// Reading and rewriting a wg-quick text that checkWgQuickConfig has accepted. Keys are
// compared without regard to case and "#" starts a comment, as wg-quick reads them.

// The values of every line with that key in that section ("Interface" or "Peer"), each
// comma-separated list split into its trimmed items.
QStringList configValues(const QString &text, const QString &section, const QString &key);

// The text with "FwMark = <mark>" added to its [Interface] section: wireguard-go then marks
// the tunnel's own encrypted packets from the first handshake on.
QString withFirewallMark(const QString &text, quint32 mark);

// The host of the first peer's endpoint when it is a name rather than an address.
std::optional<QString> endpointHostName(const QString &text);

// The text with every endpoint host "host" replaced by address (brackets added for IPv6).
QString withEndpointAddress(const QString &text, const QString &host, const QString &address);

// The text without its DNS lines, for a tunnel whose DNS is set another way.
QString withoutDns(const QString &text);

} // namespace tunneld
