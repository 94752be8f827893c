#include "session/setting_manager.h"

#include "base/detach.h"
#include "model/json_fields.h"
#include "service/graphql_data_provider.h"
#include "service/restful_data_provider_impl.h"
#include "storage/data_protection.h"
#include "storage/data_protection_key.h"
#include "storage/preferences_store.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSession, "korvessa.session")

namespace {

QJsonValue parseJsonValue(const QByteArray &text)
{
    const std::optional<QJsonValue> value = json::parseAny(text);
    if (!value)
        throw DecodingError("the record is not valid JSON");
    return *value;
}

} // namespace

SettingManager &SettingManager::shared()
{
    static SettingManager *manager = new SettingManager;
    return *manager;
}

QCoro::Task<> SettingManager::prepare()
{
    if (m_storedSessionHeld) {
        auto released = qCoro(this, &SettingManager::storedSessionReleased);
        co_await released;
    }
    QCoro::Task<> loading = _getAuthorizedData();
    co_await loading;
    if (authorizedData) {
        detach(renewAuthorization());
        startRenewAuthorizationTimer();
    }
}

void SettingManager::holdStoredSession()
{
    m_storedSessionHeld = true;
    m_sessionSettled = false;
}

void SettingManager::releaseStoredSession()
{
    if (!m_storedSessionHeld)
        return;
    m_storedSessionHeld = false;
    emit storedSessionReleased();
}

void SettingManager::markSessionSettled()
{
    if (m_sessionSettled)
        return;
    m_sessionSettled = true;
    emit sessionSettled();
}

void SettingManager::startRenewAuthorizationTimer()
{
    // Stopping first keeps it at one timer after repeated calls, such as a second sign-in.
    stopRenewAuthorizationTimer();
    auto *timer = new QTimer(this);
    timer->setInterval(m_renewalPeriodMs);
    connect(timer, &QTimer::timeout, this, [this] { detach(renewAuthorization()); });
    timer->start();
    renewTimer = timer;
}

void SettingManager::stopRenewAuthorizationTimer()
{
    if (renewTimer) {
        renewTimer->stop();
        renewTimer->deleteLater();
    }
    renewTimer = nullptr;
}

QCoro::Task<> SettingManager::renewAuthorization()
{
    // Without a record there is nothing to renew, so a tick that comes after sign-out ends here.
    if (!authorizedData)
        co_return;
    const quint64 generation = m_sessionGeneration;
    try {
        RestfulDataProviderImplement api;
        QCoro::Task<AuthorizedData> renewing = api.renewAuthorization();
        const AuthorizedData renewed = co_await renewing;
        // With 4 noted at the start, a sign-out and a new sign-in during the request make it 6;
        // storing this answer would put the old account back.
        if (generation != m_sessionGeneration || !authorizedData) {
            qCDebug(lcSession) << "renewal answer dropped: the session changed while it was under way";
            co_return;
        }
        authorizedData = renewed;
        QCoro::Task<> saving = _saveOrWait();
        co_await saving;
        // Saving suspends too, so the number is compared again before the token goes to the
        // GraphQL client, which may by now serve another session.
        if (generation != m_sessionGeneration)
            co_return;
        if (renewed.accessToken) {
            QCoro::Task<> updating = GraphqlDataProvider::shared().updateToken(*renewed.accessToken);
            co_await updating;
        }
    } catch (const std::exception &e) {
        // The failure ends here and the timer is left alone, so its next tick tries again.
        qCDebug(lcSession).noquote() << "startRenewAuthorization - error = " + RestfulDataProviderImplement::describe(e);
    }
}

QCoro::Task<bool> SettingManager::didSignIn(AuthorizedData data, std::optional<QString> email)
{
    ++m_sessionGeneration;
    authorizedData = data;
    emit sessionChanged();
    try {
        // A session that cannot be stored now (a locked keyring) still serves this run.
        QCoro::Task<> saving = _saveOrWait();
        co_await saving;
        if (email)
            detach(_saveAuthorizedEmail(*email));
        if (data.accessToken) {
            QCoro::Task<> updating = GraphqlDataProvider::shared().updateToken(*data.accessToken);
            co_await updating;
        }
        startRenewAuthorizationTimer();
        co_return true;
    } catch (const std::exception &e) {
        qCDebug(lcSession).noquote() << "didSignIn - error = " + RestfulDataProviderImplement::describe(e);
        co_return false;
    }
}

QCoro::Task<> SettingManager::_saveOrWait()
{
    const quint64 generation = m_sessionGeneration;
    try {
        QCoro::Task<> saving = _saveAuthorizedData();
        co_await saving;
        if (generation == m_sessionGeneration && m_saveWaiting) {
            m_saveWaiting = false;
            qCDebug(lcSession) << "the session is saved now";
        }
    } catch (const ProtectionError &e) {
        // After a sign-out or another sign-in this failure no longer matters; waiting for the
        // keyring would be on behalf of a session that is gone.
        if (generation != m_sessionGeneration || !authorizedData)
            co_return;
        qCDebug(lcSession).noquote() << "the session is kept for this run and saved once the keyring opens - error = "
                + QString::fromUtf8(e.what());
        m_saveWaiting = true;
        _waitForKeyring();
    }
}

void SettingManager::_waitForKeyring()
{
    // Connected once and kept, so a later failure only has to set m_saveWaiting again. A second
    // connection would start two saves for each change.
    if (m_followingKeyring)
        return;
    m_followingKeyring = true;
    DataProtectionKey &key = DataProtectionKey::currentUser();
    connect(&key, &DataProtectionKey::keyringChanged, this, [this] {
        if (m_saveWaiting && authorizedData)
            detach(_saveOrWait());
    });
    key.followKeyring();
}

QCoro::Task<> SettingManager::logout()
{
    RestfulDataProviderImplement api;
    // Its outcome plays no part; failures are logged by the operation itself.
    detach([](QCoro::Task<bool> signingOut) -> QCoro::Task<> {
        // The task comes in as a parameter, so it lives in this coroutine's frame; a capture would
        // die with the temporary lambda at the end of the statement.
        try {
            co_await signingOut;
        } catch (const std::exception &) {
        }
    }(api.logout()));
    // The local session is cleared without waiting for the server's answer, so signing out also
    // works offline.
    QCoro::Task<> cleaning = cleanUp();
    co_await cleaning;
}

QCoro::Task<> SettingManager::cleanUp()
{
    ++m_sessionGeneration;
    authorizedData.reset();
    m_saveWaiting = false;
    PreferencesStore &store = PreferencesStore::shared();
    detach(store.remove(QLatin1String(keyAuthorizedAccount)));
    detach(store.remove(QLatin1String(keyAuthorizedEmail)));
    detach(store.remove(QLatin1String(keyCurrentConnectedElapsedTime)));
    // Sent after the record is cleared, so listeners that ask for the access token now get none.
    // The removals above are started but not awaited.
    emit sessionChanged();
    emit signedOut();
    co_return;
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
        // A record stored as plain JSON is read as it is; any other text is taken as protected.
        // The next save writes the protected form in both cases.
        if (text.startsWith(QLatin1Char('{'))) {
            json = text.toUtf8();
        } else {
            QCoro::Task<DataProtection> unlocking = DataProtection::currentUser();
            const DataProtection protection = co_await unlocking;
            json = protection.unprotectText(text);
        }
        const QJsonValue value = parseJsonValue(json);
        if (value.isNull())
            co_return;
        authorizedData = AuthorizedData::fromJson(value);
        emit sessionChanged();
    } catch (const std::exception &e) {
        // The message names the kind of failure only, never the stored value.
        qCDebug(lcSession).noquote() << "_getAuthorizedData - error = " + QString::fromUtf8(e.what());
    }
}

QCoro::Task<> SettingManager::_saveAuthorizedData()
{
    if (!authorizedData)
        co_return;
    QCoro::Task<DataProtection> unlocking = DataProtection::currentUser();
    const DataProtection protection = co_await unlocking;
    // The record as it is now: a sign-in, renewal or sign-out may have changed it meanwhile.
    if (!authorizedData)
        co_return;
    const QByteArray json = QJsonDocument(authorizedData->toJson()).toJson(QJsonDocument::Compact);
    QCoro::Task<bool> writing = PreferencesStore::shared().setString(QLatin1String(keyAuthorizedAccount), protection.protectText(json));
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
    // Answers from memory, so there is no token until the stored record has been loaded or a
    // sign-in has set one.
    if (!authorizedData)
        co_return std::nullopt;
    co_return authorizedData->accessToken;
}
