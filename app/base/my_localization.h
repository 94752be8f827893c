#pragma once

#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QString>

#include <optional>

using TranslationTable = QHash<QString, QHash<QString, QString>>;

// The program's translation table: one locale, "en", with the one entry it needs.
// Every other key comes back unchanged, so keys carry the exact English wording.
class MyLocalization {
public:
    static TranslationTable keys();

private:
    static QHash<QString, QString> _enUSKey();
};

struct LocaleId {
    QString language;
    QString region; // empty: none

    // Retired codes replaced by their current form (iw → he, DD → DE, ...).
    LocaleId canonical() const;
};

// The lookup behind translate(): region entry, then language group (the last listed
// locale of a language wins), then the fallback locale.
class Translations {
public:
    static Translations &shared();

    // Installed by the root view; before that every key comes back as it is.
    void install(TranslationTable table, QStringList tableOrder, std::optional<LocaleId> locale, std::optional<LocaleId> fallback);
    void installProgramDefaults();
    void uninstall();

    QString lookup(const QString &key) const;

private:
    std::optional<QString> find(const QString &localeKey, const QString &key) const;

    TranslationTable m_table;
    QStringList m_order; // locale keys in the order they are listed
    std::optional<LocaleId> m_locale;
    std::optional<LocaleId> m_fallback;
};

QString translate(const QString &key);
// "Something went wrong. Please try again later", translated: what a failed action says
// when it has no message of its own.
QString genericFailureMessage();

// translate() for QML: Translator.translate("Sign In").
class Translator : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString translate(const QString &key) const { return ::translate(key); }
    // The root view installs the program's table and locales ("en", fallback "en").
    Q_INVOKABLE void installProgramTable() const { Translations::shared().installProgramDefaults(); }
};
