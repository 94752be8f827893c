/*
 * Reads values out of a wg-quick text and makes changed copies of it. The functions that walk the
 * text pass each line to readLine, which takes it apart and carries the current section on in a
 * variable its caller keeps. Lines must therefore go through it in order, starting with the first.
 * The rewriting functions change only the lines they look for and join the others back as they
 * were.
 */
#include "tunneld/wg_quick_text.h"

#include <QHostAddress>

namespace tunneld {

namespace {

struct Line {
    QString section; // lower case, "" before the first header
    QString key; // lower case, "" on a header or a blank line
    QString value;
    bool header = false;
};

// section is read and written: a header replaces it, and other lines are reported under the last
// header seen. After "[Peer]", the line "Endpoint = host:51820 # x" gives "peer", "endpoint" and
// "host:51820".
Line readLine(const QString &raw, QString &section)
{
    QString line = raw;
    const qsizetype hash = line.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        line.truncate(hash);
    line = line.trimmed();
    if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
        section = line.mid(1, line.size() - 2).trimmed().toLower();
        return {section, {}, {}, true};
    }
    const qsizetype eq = line.indexOf(QLatin1Char('='));
    if (eq <= 0)
        return {section, {}, {}};
    return {section, line.left(eq).trimmed().toLower(), line.mid(eq + 1).trimmed()};
}

// Splits "host:port" or "[v6]:port" into the host (without brackets) and the port.
std::pair<QString, QString> splitEndpoint(const QString &endpoint)
{
    // The last colon is the one before the port, since an IPv6 host has colons of its own:
    // "[fe80::1]:51820" gives "fe80::1" and "51820".
    const qsizetype colon = endpoint.lastIndexOf(QLatin1Char(':'));
    QString host = endpoint.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return {host, endpoint.mid(colon + 1)};
}

} // namespace

QStringList configValues(const QString &text, const QString &section, const QString &key)
{
    QStringList values;
    QString current;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const Line line = readLine(raw, current);
        if (line.section != section.toLower() || line.key != key.toLower())
            continue;
        for (const QString &item : line.value.split(QLatin1Char(','), Qt::SkipEmptyParts))
            values.append(item.trimmed());
    }
    return values;
}

QString withFirewallMark(const QString &text, quint32 mark)
{
    QStringList lines = text.split(QLatin1Char('\n'));
    QString section;
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const Line line = readLine(lines.at(n), section);
        if (line.header && line.section == QLatin1String("interface")) {
            // Right behind the header the new line is sure to belong to [Interface]. The mark is
            // written in hexadecimal, so 51820 becomes 0xca6c. A text without that header comes
            // back unchanged.
            lines.insert(n + 1, QStringLiteral("FwMark = 0x%1").arg(mark, 0, 16));
            break;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> endpointHostName(const QString &text)
{
    const QStringList endpoints = configValues(text, QStringLiteral("Peer"), QStringLiteral("Endpoint"));
    // checkWgQuickConfig does not ask for an Endpoint line, so an accepted text may have none.
    if (endpoints.isEmpty())
        return std::nullopt;
    const QString host = splitEndpoint(endpoints.first()).first;
    // A host that does not parse as an address is taken for a name.
    if (QHostAddress(host).isNull())
        return host;
    return std::nullopt;
}

QString withEndpointAddress(const QString &text, const QString &host, const QString &address)
{
    // Without brackets, the colons of an IPv6 address would run into the one before the port.
    const QString shown = address.contains(QLatin1Char(':')) ? QLatin1Char('[') + address + QLatin1Char(']') : address;
    QStringList lines = text.split(QLatin1Char('\n'));
    QString section;
    for (QString &raw : lines) {
        const Line line = readLine(raw, section);
        if (line.section != QLatin1String("peer") || line.key != QLatin1String("endpoint"))
            continue;
        const auto [lineHost, port] = splitEndpoint(line.value);
        // Each peer's line is compared, without regard to case, and keeps its own port. The line
        // is written anew, so a comment at its end goes.
        if (lineHost.compare(host, Qt::CaseInsensitive) == 0)
            raw = QStringLiteral("Endpoint = %1:%2").arg(shown, port);
    }
    return lines.join(QLatin1Char('\n'));
}

QString withoutDns(const QString &text)
{
    QStringList kept;
    QString section;
    for (const QString &raw : text.split(QLatin1Char('\n'))) {
        const Line line = readLine(raw, section);
        if (line.section == QLatin1String("interface") && line.key == QLatin1String("dns"))
            continue;
        kept.append(raw);
    }
    return kept.join(QLatin1Char('\n'));
}

} // namespace tunneld
