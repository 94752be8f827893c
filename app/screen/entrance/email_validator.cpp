/*
 * Checks whether a text has the form of an e-mail address, without any network lookup.
 * isAcceptableEmail rejects bad lengths and invisible characters, measures the local part,
 * requires an "@" right after it, and hands the rest to the domain check or, if it starts with a
 * bracket, to the address literal check. Letters beyond ASCII are accepted in both halves. Lengths
 * are counted in UTF-16 units, not in bytes.
 */
#include "screen/entrance/email_validator.h"

#include <QHostAddress>
#include <QStringList>

namespace {

bool isAsciiLetterOrDigit(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

bool isAtomChar(QChar c)
{
    // The dot and "@" are deliberately absent: a run of atom characters has to stop at them.
    static const QString specials = QStringLiteral("!#$%&'*+-/=?^_`{|}~");
    return isAsciiLetterOrDigit(c) || specials.contains(c) || c.unicode() > 0x7F;
}

// Length of the local part at the start of text, or -1 when there is none.
int localPartLength(const QString &text)
{
    // In a quoted local part anything may stand between the quotes, even "@" or a space. The
    // returned length includes both quotes; without a closing quote there is no local part.
    if (text.startsWith(QLatin1Char('"'))) {
        for (int i = 1; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('\\'))
                ++i; // the next character is ordinary
            else if (text.at(i) == QLatin1Char('"'))
                return i + 1;
        }
        return -1;
    }
    int i = 0;
    for (;;) {
        const int start = i;
        while (i < text.size() && isAtomChar(text.at(i)))
            ++i;
        if (i == start)
            return -1; // an empty atom: a leading, trailing or doubled dot
        if (i < text.size() && text.at(i) == QLatin1Char('.') && i + 1 < text.size() && text.at(i + 1) != QLatin1Char('@')) {
            ++i;
            continue;
        }
        if (i < text.size() && text.at(i) == QLatin1Char('.'))
            return -1;
        // The scan stops at the first character that does not belong; the caller checks that it is
        // "@".
        return i;
    }
}

bool isLabelChar(QChar c)
{
    return isAsciiLetterOrDigit(c) || c.unicode() > 0x7F;
}

bool isDomain(const QString &domain)
{
    const QStringList labels = domain.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return false;
    for (const QString &label : labels) {
        // The first character may not be a hyphen either, because isLabelChar does not include it.
        if (label.isEmpty() || label.size() > 63 || !isLabelChar(label.front()) || label.back() == QLatin1Char('-'))
            return false;
        for (const QChar c : label)
            if (!isLabelChar(c) && c != QLatin1Char('-'))
                return false;
    }
    if (labels.last().size() < 2)
        return false;
    const QChar last = domain.back();
    return !(last >= u'0' && last <= u'9');
}

bool isIPv4(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    for (const QString &p : parts) {
        // Three digits at most also keep toInt() within range. Leading zeros are accepted and read
        // as decimal.
        if (p.isEmpty() || p.size() > 3)
            return false;
        for (const QChar c : p)
            if (c < u'0' || c > u'9')
                return false;
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

bool isIPv6(const QString &text)
{
    static const QString hex = QStringLiteral("0123456789abcdefABCDEF");
    QString rest = text;
    int groupsNeeded = 8;
    // The last two groups may be a dotted IPv4 address.
    const int lastColon = rest.lastIndexOf(QLatin1Char(':'));
    if (lastColon >= 0 && rest.mid(lastColon + 1).contains(QLatin1Char('.'))) {
        if (!isIPv4(rest.mid(lastColon + 1)))
            return false;
        rest = rest.left(lastColon + 1) + QStringLiteral("0");
        groupsNeeded = 7;
    }
    // Overlapping matches count, so ":::" gives 2 and is rejected too.
    const int doubles = rest.count(QStringLiteral("::"));
    if (doubles > 1)
        return false;
    const auto groupsOf = [&](const QString &part, int *count) {
        *count = 0;
        // Nothing before or after "::" is valid and adds no groups.
        if (part.isEmpty())
            return true;
        for (const QString &g : part.split(QLatin1Char(':'))) {
            // An empty group here comes from a stray single colon at either end.
            if (g.isEmpty() || g.size() > 4)
                return false;
            for (const QChar c : g)
                if (!hex.contains(c))
                    return false;
            ++*count;
        }
        return true;
    };
    int total = 0;
    if (doubles == 1) {
        const int at = rest.indexOf(QStringLiteral("::"));
        int before = 0, after = 0;
        if (!groupsOf(rest.left(at), &before) || !groupsOf(rest.mid(at + 2), &after))
            return false;
        total = before + after;
        // "::" must stand for at least one group, so the written ones have to be fewer than
        // needed.
        return total < groupsNeeded;
    }
    if (!groupsOf(rest, &total))
        return false;
    return total == groupsNeeded;
}

bool isAddressLiteral(const QString &text)
{
    // "[" and at least nine more characters, the last being "]".
    if (text.size() < 10 || !text.startsWith(QLatin1Char('[')) || !text.endsWith(QLatin1Char(']')))
        return false;
    const QString inner = text.mid(1, text.size() - 2);
    if (text.contains(QLatin1String("ipv6:"), Qt::CaseInsensitive))
        return isIPv6(inner.mid(5));
    return isIPv4(inner);
}

// Characters that draw nothing or reorder what is drawn (controls, bidi and zero-width
// marks, line breaks) and broken UTF-16: the address sent would not be the one seen.
bool hasInvisibleCharacters(const QString &text)
{
    for (const QChar c : text) {
        switch (c.category()) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph: return true;
        default: break;
        }
    }
    // Halves of surrogate pairs match none of the categories above, so an unpaired one is caught
    // only here.
    return !text.isValidUtf16();
}

} // namespace

bool isAcceptableEmail(const QString &text)
{
    if (text.isEmpty() || text.size() > 254 || hasInvisibleCharacters(text))
        return false;
    const int local = localPartLength(text);
    // The order matters: the first tests rule out -1 and an index past the end before at() is
    // called. They also require at least one character after the "@".
    if (local < 1 || local > 64 || local + 1 >= text.size() || text.at(local) != QLatin1Char('@'))
        return false;
    const QString rest = text.mid(local + 1);
    if (rest.startsWith(QLatin1Char('[')))
        return isAddressLiteral(rest);
    return isDomain(rest);
}
