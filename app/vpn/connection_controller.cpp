#include "vpn/connection_controller.h"

#include "base/detach.h"
#include "base/my_localization.h"
#include "platform/app_lifecycle.h"
#include "service/graphql_data_provider_impl.h"
#include "session/setting_manager.h"
#include "storage/preferences_store.h"
#include "tunnel_plugin/tunnel_plugin.h"
#include "ui/common_utils.h"
#include "ui/dialogs.h"
#include "ui/loading_hud.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>

#include <algorithm>
#include <utility>

Q_LOGGING_CATEGORY(lcHome, "korvessa.home")

namespace {

// The host of "host:port" or "[v6]:port", as the home screen shows the server.
std::optional<QString> hostOf(const QString &hostAndPort)
{
    if (hostAndPort.startsWith(QLatin1Char('['))) {
        const qsizetype end = hostAndPort.indexOf(QLatin1Char(']'));
        return end > 1 ? std::optional<QString>(hostAndPort.mid(1, end - 1)) : std::nullopt;
    }
    const QStringList parts = hostAndPort.split(QLatin1Char(':'));
    return parts.size() == 2 && !parts.first().isEmpty() ? std::optional<QString>(parts.first()) : std::nullopt;
}
const QString kElapsedKey = QLatin1String(SettingManager::keyCurrentConnectedElapsedTime);
const QString kLastCountryKey = QLatin1String(ConnectionController::keyLastCountry);

// Stages from which the button connects.
bool connectsFrom(VpnStage stage)
{
    // A stage left out here, such as connecting, reconnect or inUseElsewhere, makes a toggle
    // return false, unless it is connected, which disconnects.
    return stage == VpnStage::noConnection || stage == VpnStage::disconnected || stage == VpnStage::connectionLost;
}
} // namespace

ConnectionController &ConnectionController::shared()
{
    static ConnectionController *controller = new ConnectionController(TunnelPlugin::instance());
    return *controller;
}

ConnectionController::ConnectionController(TunnelBackend &backend, QObject *parent) : QObject(parent), m_vpn(backend)
{
    connect(&m_vpn, &VpnManager::stageChanged, this, &ConnectionController::_onStageChanged);
    AppLifecycle &lifecycle = AppLifecycle::shared();
    connect(&lifecycle, &AppLifecycle::paused, this, [this] { detach(didChangeAppLifecycleState(AppLifecycleState::paused)); });
    connect(&lifecycle, &AppLifecycle::resumed, this, [this] { detach(didChangeAppLifecycleState(AppLifecycleState::resumed)); });
    // Sign-out takes the tunnel down from wherever the window is.
    connect(&SettingManager::shared(), &SettingManager::signedOut, this, [this] { detach(cleanUp()); });
}

QString ConnectionController::elapsedTimeText(qint64 s)
{
    if (s < 1)
        return translate(QStringLiteral("Not Connected"));
    // Pads to at least two digits. The day part appears only from 86400 seconds: 86399 gives
    // "23:59:59" and 86400 gives "01:00:00:00".
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    const qint64 days = s / 86400, hours = (s % 86400) / 3600, minutes = (s % 3600) / 60, seconds = s % 60;
    QStringList parts{two(hours), two(minutes), two(seconds)};
    if (days >= 1)
        parts.prepend(two(days));
    return parts.join(QLatin1Char(':'));
}

QCoro::Task<> ConnectionController::prepare()
{
    qCDebug(lcHome) << "HomeController prepare";
    QPointer<ConnectionController> self(this);
    QCoro::Task<> loading = _requestSupportedLocation();
    co_await loading;
    if (!self)
        co_return;
    QCoro::Task<> initializing = m_vpn.initializeVpn();
    co_await initializing;
}

QCoro::Task<> ConnectionController::_requestSupportedLocation()
{
    QPointer<ConnectionController> self(this);
    GraphqlDataProviderImplement service;
    QCoro::Task<std::optional<RequestLocationResponse>> query = service.createQueryGetSupportedLocations();
    const std::optional<RequestLocationResponse> response = co_await query;
    // No response leaves the present list and choice as they are. Here and for an empty list
    // below, the return comes before m_locationsLoaded is set and before a waiting connect is
    // tried.
    if (!self || !response)
        co_return;
    // Emptied and refilled in place, because the location list holds the same shared pointer; a
    // new list would leave it showing the old one.
    m_supportedLocations->clear();
    if (response->entries)
        m_supportedLocations->append(*response->entries);
    if (m_supportedLocations->isEmpty())
        co_return;
    SupportedLocation chosen = m_supportedLocations->first();
    if (const std::optional<QString> last = PreferencesStore::shared().getString(kLastCountryKey)) {
        for (const SupportedLocation &location : *m_supportedLocations)
            if (location.country && location.country->code == *last)
                chosen = location;
    }
    // The choice must be in the display object before _connectIfReady, since toggleVpnConnection
    // takes the country from there.
    _updateDisplayObject({.selectedLocation = chosen});
    m_locationsLoaded = true;
    _connectIfReady();
}

void ConnectionController::connectWhenReady()
{
    m_connectWhenReady = true;
    _connectIfReady();
}

void ConnectionController::_connectIfReady()
{
    // The request, the locations and the first stage report can come in any order; each calls
    // here, and the last to arrive starts the connect.
    if (!m_connectWhenReady || !m_locationsLoaded || !m_stageKnown)
        return;
    // Cleared before the stage is looked at, so a request that finds a tunnel already up or on its
    // way is dropped rather than kept for later.
    m_connectWhenReady = false;
    if (!connectsFrom(m_currentStage)) {
        qCDebug(lcHome).noquote() << "connect at start skipped: the tunnel is" << textForm(m_currentStage);
        return;
    }
    qCDebug(lcHome) << "connecting at start";
    connectToVPN();
}

void ConnectionController::connectToVPN()
{
    startConnectionLoadingTimerIfNeeded();
    QTimer::singleShot(connectDelayMs, this, [this] { detach(_attempt()); });
}

QCoro::Task<> ConnectionController::_attempt()
{
    QPointer<ConnectionController> self(this);
    QCoro::Task<bool> toggling = toggleVpnConnection();
    // True means that a connect or disconnect was handed to VpnManager, not that it has finished;
    // the stage reports tell that.
    const bool done = co_await toggling;
    if (!self)
        co_return;
    stopConnectionLoadingTimer();
    // With m_retryCount at 0, a first failure raises it to 1 and goes through connectToVPN again,
    // with a new timer and pause. A second failure finds 1, resets it to 0 and shows the busy
    // message.
    if (done) {
        m_retryCount = 0;
    } else if (m_retryCount < 1) {
        ++m_retryCount;
        connectToVPN();
    } else {
        m_retryCount = 0;
        _showBusyMessage();
    }
}

bool ConnectionController::acceptsToggle() const
{
    // Mirrors the two acting branches of toggleVpnConnection; the two must change together.
    return connectsFrom(m_currentStage) || m_currentStage == VpnStage::connected;
}

void ConnectionController::disconnectLostTunnel()
{
    if (m_currentStage == VpnStage::connectionLost)
        detach(m_vpn.disconnect());
}

QCoro::Task<bool> ConnectionController::toggleVpnConnection()
{
    QPointer<ConnectionController> self(this);
    if (connectsFrom(m_currentStage)) {
        const auto &country = m_displayObject.selectedLocation.country;
        if (!country || !country->code)
            co_return false;
        const QString code = *country->code;
        detach(PreferencesStore::shared().setString(kLastCountryKey, code));
        // The request goes out before the overlay is made, whose making then takes the
        // UI thread while the backend answers, not before it asks. Every way on from the
        // answer hides the overlay, a failure that came at once among them.
        QCoro::Task<> requesting = _requestWireGuardConfig(code);
        LoadingHUD::show(translate(QStringLiteral("Connecting")), 30);
        co_await requesting;
        if (!self) {
            LoadingHUD::hide();
            co_return false;
        }
        if (m_wireGuardConfig) {
            detach(m_vpn.connectVpn(*m_wireGuardConfig, code));
            LoadingHUD::hide();
            co_return true;
        }
        LoadingHUD::hide();
        co_return false;
    }
    if (m_currentStage == VpnStage::connected) {
        detach(m_vpn.disconnect());
        co_return true;
    }
    co_return false;
}

// The country code is taken by value, so that the coroutine keeps its own copy across the waits.
QCoro::Task<> ConnectionController::_requestWireGuardConfig(QString countryCode)
{
    QPointer<ConnectionController> self(this);
    QCoro::Task<QPair<QString, QString>> generating = CommonUtils::generateKeyPairSigningEd25519();
    const QPair<QString, QString> pair = co_await generating;
    if (!self)
        co_return;
    GraphqlDataProviderImplement service;
    const auto onFailure = [self](const QString &) {
        // toggleVpnConnection judges success by whether a configuration is present, so one left
        // from an earlier attempt must not survive a failure.
        if (self)
            self->m_wireGuardConfig.reset();
        LoadingHUD::hide();
    };
    QCoro::Task<std::optional<WireGuardConfig>> requesting = service.createMutationGetWireGuardConfig(countryCode, onFailure, pair.second);
    std::optional<WireGuardConfig> config = co_await requesting;
    if (!self || !config)
        co_return;
    // The service is sent only the second half of the pair; the first half stays here and is
    // filled into the configuration it returns.
    if (config->interface)
        config->interface->privateKey = pair.first;
    m_wireGuardConfig = std::move(config);
}

// Where a stage takes effect in the client: what the owner keeps and shows beside the
// look (the address, the clock and its text), then stageChanged for the panel and the
// notices. The views choose their look from the stage themselves.
void ConnectionController::_onStageChanged(VpnStage stage)
{
    qCDebug(lcHome).noquote() << QStringLiteral("HomeController - status changed ") + textForm(stage);
    const VpnStage before = std::exchange(m_currentStage, stage);
    if (!m_stageKnown) {
        m_stageKnown = true;
        _connectIfReady();
    }
    switch (stage) {
    case VpnStage::connecting: _updateDisplayObject({.timeElapsedString = translate(QStringLiteral("Connecting")), .stage = stage}); break;
    case VpnStage::reconnect:
        // The tunnel service brings a tunnel that went by itself back; the clock waits.
        if (_elapsedTimer)
            _elapsedTimer->stop();
        _updateDisplayObject({.timeElapsedString = translate(QStringLiteral("Reconnecting")), .stage = stage});
        break;
    case VpnStage::connected: {
        std::optional<QString> ip;
        if (m_wireGuardConfig)
            ip = m_wireGuardConfig->endpointWithoutPort();
        _updateDisplayObject({.ipAddress = ip, .stage = stage});
        _startTimer();
        // A tunnel found up that this client did not see come up (a start, or a service
        // come back): the service says what it knows of it.
        const bool cameUpHere = before == VpnStage::connecting || before == VpnStage::reconnect || before == VpnStage::connected;
        if (!m_wireGuardConfig && !cameUpHere)
            detach(_takeTunnelFacts());
        break;
    }
    default:
        _updateDisplayObject({.ipAddress = QLatin1String(VpnDisplayObject::noIpAddress),
                              .timeElapsedString = stage == VpnStage::connectionLost ? translate(QStringLiteral("Connection lost"))
                                  : stage == VpnStage::inUseElsewhere ? translate(QStringLiteral("In use by another user of this computer"))
                                                                      : translate(QStringLiteral("Not Connected")),
                              .stage = stage});
        m_elapsedSeconds = 0;
        _stopTimer();
    }
    emit stageChanged(stage);
}

void ConnectionController::_updateDisplayObject(const VpnDisplayObject::Changes &changes)
{
    m_displayObject = m_displayObject.clone(changes);
    emit displayObjectChanged();
}

// The service's own word on the tunnel it reports connected: the server's address the
// start named (the one a client started after it, or after a restart of the service, has
// no configuration of its own to read it from) and when it came up, which the clock counts
// from, so that a restart neither shows "-/-" nor starts the clock again. An older service
// says neither: the address is the configuration's and the clock counts from now.
QCoro::Task<> ConnectionController::_takeTunnelFacts()
{
    QPointer<ConnectionController> self(this);
    auto asking = m_vpn.tunnelFigures();
    const std::optional<TunnelFigures> figures = co_await asking;
    // Gone, or no longer connected (a stop, a sign-out) while the answer came.
    if (!self || m_currentStage != VpnStage::connected || !figures)
        co_return;
    if (!figures->serverAddress.isEmpty()) {
        if (const std::optional<QString> host = hostOf(figures->serverAddress))
            _updateDisplayObject({.ipAddress = *host});
    }
    if (figures->connectedSince) {
        m_elapsedSeconds = std::max<qint64>(0, (QDateTime::currentMSecsSinceEpoch() - *figures->connectedSince) / 1000);
        _updateElapsedTimeString();
        emit connectedSinceLearnt(*figures->connectedSince);
    }
}

void ConnectionController::_startTimer()
{
    // Removes an earlier timer first, as two running together would count each second twice. It
    // also removes the stored pause time, so a resume has to read that before calling here.
    _stopTimer();
    auto *timer = new QTimer(this);
    timer->setInterval(1000);
    connect(timer, &QTimer::timeout, this, [this] {
        ++m_elapsedSeconds;
        _updateElapsedTimeString();
    });
    timer->start();
    _elapsedTimer = timer;
}

void ConnectionController::_stopTimer()
{
    if (_elapsedTimer) {
        _elapsedTimer->stop();
        // Deleted later rather than at once, so that events still queued for the timer are dealt
        // with first.
        _elapsedTimer->deleteLater();
        _elapsedTimer = nullptr;
    }
    detach(PreferencesStore::shared().remove(kElapsedKey));
}

void ConnectionController::_updateElapsedTimeString()
{
    _updateDisplayObject({.timeElapsedString = elapsedTimeText(m_elapsedSeconds)});
}

void ConnectionController::startConnectionLoadingTimerIfNeeded()
{
    stopConnectionLoadingTimer();
    // From connected, a press means disconnect, which has no time limit.
    if (m_currentStage == VpnStage::connected)
        return;
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &ConnectionController::_onConnectionLoadingTimeout);
    timer->start(m_loadingTimeoutMs);
    _connectionLoadingTimer = timer;
}

void ConnectionController::stopConnectionLoadingTimer()
{
    if (_connectionLoadingTimer) {
        _connectionLoadingTimer->stop();
        // _onConnectionLoadingTimeout gets here from this timer's own signal, where deleting the
        // sender at once would be unsafe.
        _connectionLoadingTimer->deleteLater();
        _connectionLoadingTimer = nullptr;
    }
}

void ConnectionController::_onConnectionLoadingTimeout()
{
    stopConnectionLoadingTimer();
    LoadingHUD::hide();
    // Draws on the same single retry as _attempt: if a failed attempt has already raised the count
    // to 1, a timeout goes straight to the busy message. The retry here toggles directly, without
    // the 200 ms pause.
    if (m_retryCount < 1) {
        startConnectionLoadingTimerIfNeeded();
        ++m_retryCount;
        detach(toggleVpnConnection());
        return;
    }
    _showBusyMessage();
}

void ConnectionController::_showBusyMessage()
{
    // The service keeps traffic blocked after a start that failed; giving up, the window
    // says "Not Connected", and so the block goes too.
    if (m_currentStage == VpnStage::noConnection)
        detach(m_vpn.disconnect());
    const QString message = translate(QStringLiteral("Servers on this country are busy. Please connect to another country"));
    showAlertDialogOneButton_1(message);
    // The window may be hidden in the panel: whoever shows the desktop says it there too.
    emit connectGaveUp(message);
}

QCoro::Task<> ConnectionController::selectServer(SupportedLocation location)
{
    if (!location.country || !location.country->code)
        co_return;
    if (m_currentStage == VpnStage::connected || m_currentStage == VpnStage::connecting)
        detach(m_vpn.disconnect());
    detach(PreferencesStore::shared().setString(kLastCountryKey, *location.country->code));
    _updateDisplayObject({.selectedLocation = location});
}

QCoro::Task<> ConnectionController::cleanUp()
{
    _stopTimer();
    if (m_currentStage == VpnStage::connected || m_currentStage == VpnStage::connecting || m_currentStage == VpnStage::connectionLost)
        detach(m_vpn.disconnect());
    m_wireGuardConfig.reset();
    m_currentStage = VpnStage::noConnection;
    m_displayObject = VpnDisplayObject::initial();
    emit displayObjectChanged();
    m_supportedLocations->clear();
    m_locationsLoaded = false;
    co_return;
}

QCoro::Task<> ConnectionController::didChangeAppLifecycleState(AppLifecycleState state)
{
    if (m_currentStage != VpnStage::connected)
        co_return;
    if (state == AppLifecycleState::inactive || state == AppLifecycleState::paused) {
        qCDebug(lcHome) << "App paused, timer stopped";
        // Must come before the write below, because it removes the same key.
        _stopTimer();
        if (m_elapsedSeconds > 0)
            detach(PreferencesStore::shared().setInt(kElapsedKey, QDateTime::currentMSecsSinceEpoch()));
    } else if (state == AppLifecycleState::resumed) {
        if (const std::optional<qint64> pausedAt = PreferencesStore::shared().getInt(kElapsedKey)) {
            // The timer does not run during a pause, so the gap is added in whole seconds: 65
            // counted and 120000 ms away make 185, shown as "00:03:05".
            m_elapsedSeconds += (QDateTime::currentMSecsSinceEpoch() - *pausedAt) / 1000;
            _updateElapsedTimeString();
        }
        _startTimer();
        qCDebug(lcHome) << "App resumed, timer started";
    }
}
