#include "tunneld/wg_quick_check.h"

#include <QByteArray>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStringList>

namespace tunneld {

namespace {

bool isKey(const QString &value)
{
    if (value.size() != 44 || !value.endsWith(QLatin1Char('=')))
        return false;
    const auto decoded = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 32;
}

bool isAddress(const QString &value, bool cidr)
{
    const QStringList parts = value.split(QLatin1Char('/'));
    if (parts.size() > 2 || (!cidr && parts.size() != 1))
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
    const QStringList items = value.split(QLatin1Char(','));
    return std::all_of(items.begin(), items.end(), [&](const QString &i) { return item(i.trimmed()); });
}

bool isNumber(const QString &value, int min, int max)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok && n >= min && n <= max && QString::number(n) == value;
}

bool isEndpoint(const QString &value)
{
    // host:port or [v6]:port
    static const QRegularExpression form(QStringLiteral(R"(^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+):([0-9]{1,5})$)"));
    const auto match = form.match(value);
    return match.hasMatch() && isNumber(match.captured(2), 1, 65535);
}

} // namespace

bool isValidTunnelName(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("^korvessa_vpn_[A-Za-z0-9]{1,2}$"));
    return form.match(name).hasMatch();
}

std::optional<QString> checkWgQuickConfig(const QString &text)
{
    if (text.size() > 16384)
        return QStringLiteral("the configuration is too long");
    enum Section { None, Interface, Peer } section = None;
    bool sawInterface = false, sawPeer = false;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        const QString line = lines.at(n).trimmed();
        const QString where = QStringLiteral(" (line %1)").arg(n + 1);
        if (line.isEmpty())
            continue;
        if (line == QLatin1String("[Interface]")) {
            if (sawInterface)
                return QStringLiteral("a second [Interface] section") + where;
            section = Interface;
            sawInterface = true;
            continue;
        }
        if (line == QLatin1String("[Peer]")) {
            section = Peer;
            sawPeer = true;
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0 || section == None)
            return QStringLiteral("a line outside the known form") + where;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        bool ok = false;
        if (section == Interface) {
            if (key == QLatin1String("PrivateKey"))
                ok = isKey(value);
            else if (key == QLatin1String("Address"))
                ok = isList(value, [](const QString &v) { return isAddress(v, true); });
            else if (key == QLatin1String("DNS"))
                ok = isList(value, [](const QString &v) { return isAddress(v, false); });
            else if (key == QLatin1String("MTU"))
                ok = isNumber(value, 576, 9000);
            else
                return QStringLiteral("the key %1 is not accepted").arg(key) + where;
        } else {
            if (key == QLatin1String("PublicKey") || key == QLatin1String("PresharedKey"))
                ok = isKey(value);
            else if (key == QLatin1String("AllowedIPs"))
                ok = isList(value, [](const QString &v) { return isAddress(v, true); });
            else if (key == QLatin1String("Endpoint"))
                ok = isEndpoint(value);
            else if (key == QLatin1String("PersistentKeepalive"))
                ok = isNumber(value, 0, 65535);
            else
                return QStringLiteral("the key %1 is not accepted").arg(key) + where;
        }
        if (!ok)
            return QStringLiteral("the value of %1 is not valid").arg(key) + where;
    }
    if (!sawInterface || !sawPeer)
        return QStringLiteral("an [Interface] and a [Peer] section are needed");
    return std::nullopt;
}

} // namespace tunneld
