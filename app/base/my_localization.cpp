/*
 * Translates the program's texts by using the English wording itself as the key. Translations
 * keeps a table of locale keys and texts together with a current and a fallback locale;
 * translate() asks the shared instance, and lookup() goes from the most specific entry to the
 * least, returning the key when nothing matches. Until a table is installed, and again after
 * uninstall(), texts come back unchanged. Locale codes are brought to their current form on
 * installation, so tables have to be keyed by the current codes.
 */
#include "base/my_localization.h"

TranslationTable MyLocalization::keys()
{
    return {{QStringLiteral("en"), _enUSKey()}};
}

// Keys are matched character by character, so a wording changed at a call site no longer finds its
// entry here. The "%1" in a text is left for the caller to fill in after translation.
QHash<QString, QString> MyLocalization::_enUSKey()
{
    // The window's own words; a key missing here reads as itself.
    return {
        {QStringLiteral("Log in"), QStringLiteral("Log in")},
        {QStringLiteral("Connection lost"), QStringLiteral("Connection lost")},
        {QStringLiteral("Reconnecting"), QStringLiteral("Reconnecting")},
        {QStringLiteral("In use by another user of this computer"), QStringLiteral("In use by another user of this computer")},
        {QStringLiteral("The connection was lost. Traffic is blocked until you connect again or disconnect."),
         QStringLiteral("The connection was lost. Traffic is blocked until you connect again or disconnect.")},
        {QStringLiteral("Traffic is blocked until you connect again or disconnect"),
         QStringLiteral("Traffic is blocked until you connect again or disconnect")},
        {QStringLiteral("Connection"), QStringLiteral("Connection")},
        {QStringLiteral("Block connections without VPN"), QStringLiteral("Block connections without VPN")},
        {QStringLiteral("Allow local network"), QStringLiteral("Allow local network")},
        {QStringLiteral("Connect when Korvessa VPN starts"), QStringLiteral("Connect when Korvessa VPN starts")},
        {QStringLiteral("While the VPN is on, nothing leaves outside it. Blocking without VPN keeps it so while disconnected too; the "
                        "local network lets printers and shares through."),
         QStringLiteral("While the VPN is on, nothing leaves outside it. Blocking without VPN keeps it so while disconnected too; the "
                        "local network lets printers and shares through.")},
        {QStringLiteral("The tunnel service is not running"), QStringLiteral("The tunnel service is not running")},
        {QStringLiteral("The setting could not be changed: %1"), QStringLiteral("The setting could not be changed: %1")},
    };
}

namespace {
// Retired language and region codes and their current form, from the IANA language
// subtag registry's preferred values, limited to those a user's locale can still carry.
const QHash<QString, QString> &retiredLanguages()
{
    // Built once on first use and then shared. The codes are lower case and the lookup is
    // case-sensitive, so "IW" would pass through unchanged.
    static const QHash<QString, QString> map{
        {QStringLiteral("in"), QStringLiteral("id")},   {QStringLiteral("iw"), QStringLiteral("he")},
        {QStringLiteral("ji"), QStringLiteral("yi")},   {QStringLiteral("jw"), QStringLiteral("jv")},
        {QStringLiteral("aam"), QStringLiteral("aas")}, {QStringLiteral("adp"), QStringLiteral("dz")},
        {QStringLiteral("aue"), QStringLiteral("ktz")}, {QStringLiteral("ayx"), QStringLiteral("nun")},
        {QStringLiteral("bjd"), QStringLiteral("drl")}, {QStringLiteral("ccq"), QStringLiteral("rki")},
        {QStringLiteral("cjr"), QStringLiteral("mom")}, {QStringLiteral("cka"), QStringLiteral("cmr")},
        {QStringLiteral("cmk"), QStringLiteral("xch")}, {QStringLiteral("drh"), QStringLiteral("khk")},
        {QStringLiteral("drw"), QStringLiteral("prs")}, {QStringLiteral("gav"), QStringLiteral("dev")},
        {QStringLiteral("hrr"), QStringLiteral("jal")}, {QStringLiteral("ibi"), QStringLiteral("opa")},
        {QStringLiteral("kgh"), QStringLiteral("kml")}, {QStringLiteral("lcq"), QStringLiteral("ppr")},
        {QStringLiteral("mst"), QStringLiteral("mry")}, {QStringLiteral("myt"), QStringLiteral("mry")},
        {QStringLiteral("sca"), QStringLiteral("hle")}, {QStringLiteral("tie"), QStringLiteral("ras")},
        {QStringLiteral("tkk"), QStringLiteral("twm")}, {QStringLiteral("tlw"), QStringLiteral("weo")},
        {QStringLiteral("tnf"), QStringLiteral("prs")}, {QStringLiteral("ybd"), QStringLiteral("rki")},
        {QStringLiteral("yma"), QStringLiteral("lrr")},
    };
    return map;
}

// The same kind of map for regions, keyed in upper case.
const QHash<QString, QString> &retiredRegions()
{
    static const QHash<QString, QString> map{
        {QStringLiteral("BU"), QStringLiteral("MM")}, {QStringLiteral("DD"), QStringLiteral("DE")},
        {QStringLiteral("FX"), QStringLiteral("FR")}, {QStringLiteral("TP"), QStringLiteral("TL")},
        {QStringLiteral("YD"), QStringLiteral("YE")}, {QStringLiteral("ZR"), QStringLiteral("CD")},
    };
    return map;
}
} // namespace

// Each part is looked up on its own, with itself as the default: {"iw", "DD"} becomes {"he",
// "DE"}, while {"en", ""} stays as it is. Only one step is taken, so a replacement must itself be
// a current code.
LocaleId LocaleId::canonical() const
{
    return {retiredLanguages().value(language, language), retiredRegions().value(region, region)};
}

Translations &Translations::shared()
{
    static Translations translations;
    return translations;
}

// Replaces everything from an earlier installation. The locales are made canonical but the table's
// keys are not: a table listed under "iw" would not be found for a user whose locale is "iw",
// because the search is then for "he".
void Translations::install(TranslationTable table, QStringList tableOrder, std::optional<LocaleId> locale, std::optional<LocaleId> fallback)
{
    m_table = std::move(table);
    // The table is a hash and has no order of its own, so the order that decides between locales
    // of one language is kept separately.
    m_order = std::move(tableOrder);
    m_locale = locale ? std::optional<LocaleId>(locale->canonical()) : std::nullopt;
    m_fallback = fallback ? std::optional<LocaleId>(fallback->canonical()) : std::nullopt;
}

void Translations::installProgramDefaults()
{
    install(MyLocalization::keys(), {QStringLiteral("en")}, LocaleId{QStringLiteral("en"), {}}, LocaleId{QStringLiteral("en"), {}});
}

// Assigning a fresh object clears the table, the order and both locales at once; without a locale,
// lookup() hands back its key.
void Translations::uninstall()
{
    *this = Translations();
}

// An empty result means that the locale or the key is absent. An entry whose text is empty is
// still a hit, and lookup() returns it.
std::optional<QString> Translations::find(const QString &localeKey, const QString &key) const
{
    const auto locale = m_table.constFind(localeKey);
    if (locale == m_table.cend())
        return std::nullopt;
    const auto text = locale->constFind(key);
    if (text == locale->cend())
        return std::nullopt;
    return *text;
}

QString Translations::lookup(const QString &key) const
{
    // Without a current locale the fallback is not consulted either.
    if (!m_locale)
        return key;
    const LocaleId &l = *m_locale;
    // The exact entry goes first, so for "pt_BR" a text under that key beats whatever other "pt"
    // locales say.
    if (!l.region.isEmpty())
        if (auto text = find(l.language + QLatin1Char('_') + l.region, key))
            return *text;
    // Language group: every locale key whose part before the first "_" is the language;
    // the one listed last wins.
    std::optional<QString> groupText;
    // A later locale replaces the text only if it has the key. With the order "pt", "pt_PT" and a
    // key found only in "pt", the text from "pt" stays. Locales missing from the order are passed
    // over here.
    for (const QString &localeKey : m_order)
        if (localeKey.section(QLatin1Char('_'), 0, 0) == l.language)
            if (auto text = find(localeKey, key))
                groupText = text;
    if (groupText)
        return *groupText;
    if (!m_fallback)
        return key;
    // The fallback is matched only by its exact region key and then its bare language. There is no
    // group search, so a fallback of "en" does not find a text listed only under "en_GB".
    const LocaleId &f = *m_fallback;
    if (!f.region.isEmpty())
        if (auto text = find(f.language + QLatin1Char('_') + f.region, key))
            return *text;
    if (auto text = find(f.language, key))
        return *text;
    return key;
}

QString translate(const QString &key)
{
    return Translations::shared().lookup(key);
}

// The program's own table has no entry for this key, so with the defaults installed lookup()
// returns the wording as written here.
QString genericFailureMessage()
{
    return translate(QStringLiteral("Something went wrong. Please try again later"));
}
