#include "tunneld/wg_quick_check.h"

#include <QByteArray>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

namespace tunneld {

namespace {

bool isKey(const QString &value)
{
    // 32 bytes in base64 take 44 characters, the last of them one "=" of padding.
    if (value.size() != 44 || !value.endsWith(QLatin1Char('=')))
        return false;
    // A text of 44 characters that ends in "==" passes the test above but holds only 31 bytes, so
    // the decoded size is compared too. toLatin1 turns characters outside Latin-1 into "?", which
    // base64 does not know, and the strict option then refuses them.
    const auto decoded = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 32;
}

// With cidr set, a prefix length may follow the address but need not; without it, a "/" is
// refused.
bool isAddress(const QString &value, bool cidr)
{
    const QStringList parts = value.split(QLatin1Char('/'));
    if (parts.size() > 2 || (!cidr && parts.size() != 1))
        return false;
    // A scope identifier ("fe80::1%eth0") names an interface: letters and digits only,
    // nothing wg-quick's shell would read as a pattern or an expansion.
    static const QRegularExpression scope(QStringLiteral("^%[A-Za-z0-9]+\\z"));
    const qsizetype percent = parts.first().indexOf(QLatin1Char('%'));
    if (percent >= 0 && !scope.match(parts.first().mid(percent)).hasMatch())
        return false;
    QHostAddress address;
    if (!address.setAddress(parts.first()))
        return false;
    if (parts.size() == 2) {
        bool ok = false;
        const int prefix = parts.last().toInt(&ok);
        const int max = address.protocol() == QAbstractSocket::IPv6Protocol ? 128 : 32;
        return ok && prefix >= 0 && prefix <= max;
    }
    return true;
}

bool isList(const QString &value, bool (*item)(const QString &))
{
    // Empty items are kept, so "a,,b", a trailing comma or an empty value hands an empty string to
    // the predicate, and both predicates used here refuse that.
    const QStringList items = value.split(QLatin1Char(','));
    return std::all_of(items.begin(), items.end(), [&](const QString &i) { return item(i.trimmed()); });
}

bool isNumber(const QString &value, int min, int max)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    // Writing the number back and comparing refuses other spellings of it: "+80" and "080" both
    // read as 80 but do not equal "80".
    return ok && n >= min && n <= max && QString::number(n) == value;
}

bool isEndpoint(const QString &value)
{
    // host:port or [v6]:port
    static const QRegularExpression form(QStringLiteral(R"(^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+):([0-9]{1,5})\z)"));
    const auto match = form.match(value);
    // The pattern only limits the port to five digits, so "99999" matches it and is refused by the
    // range here, as is port 0.
    return match.hasMatch() && isNumber(match.captured(2), 1, 65535);
}

} // namespace

bool isValidTunnelName(const QString &name)
{
    // Only our own interfaces: "korvessa_vpn_" and a country code of one or two letters
    // or digits, 15 characters at most as the kernel wants ("\z": "$" would let a final
    // line break through).
    static const QRegularExpression form(QStringLiteral("^korvessa_vpn_[A-Za-z0-9]{1,2}\\z"));
    return form.match(name).hasMatch();
}

namespace {
bool isDnsEntry(const QString &value)
{
    if (isAddress(value, false))
        return true;
    // A search domain: plain labels only, nothing a shell would expand.
    static const QRegularExpression host(QStringLiteral(R"(^[A-Za-z0-9]([A-Za-z0-9-]{0,62})(\.[A-Za-z0-9]([A-Za-z0-9-]{0,62}))*\z)"));
    // One leading character and up to 62 more make the 63 that a DNS label may have; the whole
    // name may have 253.
    return value.size() <= 253 && host.match(value).hasMatch();
}
} // namespace

namespace {
// Lower case the way wg-quick's bash compares in the C locale: A to Z alone. Qt's
// toLower() maps more (the Kelvin sign U+212A becomes "k"), and a key that passed that way
// would reach wg-quick as a key it does not know.
QString asciiLower(const QString &text)
{
    QString lower = text;
    for (QChar &c : lower)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return lower;
}

// A key as wg-quick takes it: ASCII letters, blanks and tabs around it dropped.
std::optional<QString> asciiKey(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text.at(begin) == QLatin1Char(' ') || text.at(begin) == QLatin1Char('\t')))
        ++begin;
    while (end > begin && (text.at(end - 1) == QLatin1Char(' ') || text.at(end - 1) == QLatin1Char('\t')))
        --end;
    const QString key = text.mid(begin, end - begin);
    if (key.isEmpty())
        return std::nullopt;
    for (const QChar c : key)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))))
            return std::nullopt;
    return asciiLower(key);
}
} // namespace

std::optional<QString> checkWgQuickConfig(const QString &text)
{
    if (text.size() > 16384)
        return QStringLiteral("the configuration is too long");
    if (text.startsWith(QChar(0xFEFF)))
        return QStringLiteral("the configuration begins with a byte-order mark");
    // Read the way wg-quick reads it: "#" starts a comment, keys are trimmed and compared
    // without regard to case, a section header may come anywhere.
    enum Section { None, Interface, Peer } section = None;
    bool sawInterface = false, sawPeer = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines.at(n);
        const int hash = line.indexOf(QLatin1Char('#'));
        if (hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        const QString where = QStringLiteral(" (line %1)").arg(n + 1);
        if (line.isEmpty())
            continue;
        for (const QChar c : line)
            if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
                return QStringLiteral("a control character") + where;
        const QString lower = asciiLower(line);
        if (lower == QLatin1String("[interface]")) {
            if (sawInterface)
                return QStringLiteral("a second [Interface] section") + where;
            section = Interface;
            sawInterface = true;
            continue;
        }
        if (lower == QLatin1String("[peer]")) {
            section = Peer;
            sawPeer = true;
            continue;
        }
        if (line.startsWith(QLatin1Char('[')))
            return QStringLiteral("an unknown section") + where;
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || section == None)
            return QStringLiteral("a line outside the known form") + where;
        const std::optional<QString> asciiName = asciiKey(line.left(eq));
        if (!asciiName)
            return QStringLiteral("a key of other characters than the letters A to Z") + where;
        const QString key = *asciiName;
        const QString value = line.mid(eq + 1).trimmed();
        bool ok = false;
        if (section == Interface && key == QLatin1String("privatekey"))
            ok = isKey(value);
        else if (section == Interface && key == QLatin1String("address"))
            ok = isList(value, [](const QString &v) { return isAddress(v, true); });
        else if (section == Interface && key == QLatin1String("dns"))
            ok = isList(value, isDnsEntry);
        else if (section == Interface && key == QLatin1String("mtu"))
            ok = isNumber(value, 576, 9000);
        else if (section == Peer && (key == QLatin1String("publickey") || key == QLatin1String("presharedkey")))
            ok = isKey(value);
        else if (section == Peer && key == QLatin1String("allowedips"))
            ok = isList(value, [](const QString &v) { return isAddress(v, true); });
        else if (section == Peer && key == QLatin1String("endpoint"))
            ok = isEndpoint(value);
        else if (section == Peer && key == QLatin1String("persistentkeepalive"))
            ok = isNumber(value, 0, 65535);
        else
            return QStringLiteral("the key %1 is not accepted").arg(line.left(eq).trimmed()) + where;
        if (!ok)
            return QStringLiteral("the value of %1 is not valid").arg(line.left(eq).trimmed()) + where;
    }
    if (!sawInterface || !sawPeer)
        return QStringLiteral("an [Interface] and a [Peer] section are needed");
    return std::nullopt;
}

} // namespace tunneld
