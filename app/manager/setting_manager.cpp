/*
 * Holds the session in memory and moves it to and from the preferences store. Reading goes from
 * the stored text through Base64 and data protection to JSON and then the record; saving takes the
 * same path backwards. prepare() has to complete before getAuthorizedAccessToken() can give a
 * stored token, because that method looks only at the record in memory.
 */
#include "manager/setting_manager.h"

#include "utils/data_protection.h"
#include "utils/preferences_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSession, "korvessa.session")

namespace {

// Parses any JSON text, scalars included (QJsonDocument only takes objects and arrays).
QJsonValue parseJsonValue(const QByteArray &text)
{
    QJsonParseError error{};
    // In brackets a scalar such as 5 becomes the array [5], which the parser accepts.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + text + "]", &error);
    // The size check refuses text that is valid only inside the brackets: "1,2" gives two elements
    // and an empty text gives none.
    if (error.error != QJsonParseError::NoError || doc.array().size() != 1)
        throw DecodingError("the record is not valid JSON");
    return doc.array().first();
}

} // namespace

SettingManager &SettingManager::shared()
{
    static SettingManager *manager = new SettingManager;
    return *manager;
}

QCoro::Task<> SettingManager::prepare()
{
    co_await _getAuthorizedData();
}

QCoro::Task<> SettingManager::_getAuthorizedData()
{
    try {
        const QJsonValue stored = PreferencesStore::shared().value(QLatin1String(keyAuthorizedAccount));
        if (stored.isUndefined() || stored.isNull())
            co_return;
        if (!stored.isString())
            throw DecodingError("the stored value is not a text");
        const QString text = stored.toString();
        if (text.isEmpty())
            co_return;

        QByteArray json;
        // A brace marks plain JSON, which is read without unprotecting. It is not in the Base64
        // alphabet, so the two forms cannot be confused; saving writes the Base64 form.
        if (text.startsWith(QLatin1Char('{'))) {
            json = text.toUtf8();
        } else {
            const auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || text.size() != text.toLatin1().size())
                throw DecodingError("the stored value is not Base64");
            json = DataProtection::currentUser().unprotect(*decoded);
        }
        const QJsonValue value = parseJsonValue(json);
        if (value.isNull())
            co_return;
        // Assigned only after every decoding step has succeeded, so a failure leaves the session
        // in memory as it was, and prepare() still completes normally.
        authorizedData = AuthorizedData::fromJson(value);
    } catch (const std::exception &e) {
        // The message names the kind of failure only, never the stored value.
        qCDebug(lcSession).noquote() << "_getAuthorizedData - error = " + QString::fromUtf8(e.what());
    }
}

QCoro::Task<> SettingManager::_saveAuthorizedData()
{
    // Without a session nothing is written, and a record stored earlier stays in place.
    if (!authorizedData)
        co_return;
    const QByteArray json = QJsonDocument(authorizedData->toJson()).toJson(QJsonDocument::Compact);
    const QByteArray blob = DataProtection::currentUser().protect(json);
    QCoro::Task<bool> writing =
        PreferencesStore::shared().setString(QLatin1String(keyAuthorizedAccount), QString::fromLatin1(blob.toBase64()));
    co_await writing;
}

QCoro::Task<> SettingManager::_saveAuthorizedEmail(QString email)
{
    QCoro::Task<bool> writing = PreferencesStore::shared().setString(QLatin1String(keyAuthorizedEmail), email);
    co_await writing;
}

QCoro::Task<std::optional<QString>> SettingManager::getAuthorizedEmail()
{
    co_return PreferencesStore::shared().getString(QLatin1String(keyAuthorizedEmail));
}

QCoro::Task<std::optional<QString>> SettingManager::getAuthorizedAccessToken()
{
    if (!authorizedData)
        co_return std::nullopt;
    // This can be none too: a session may lack an access token.
    co_return authorizedData->accessToken;
}
