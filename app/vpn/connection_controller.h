#pragma once

#include "model/supported_location.h"
#include "model/wireguard_config.h"
#include "tunnel_plugin/vpn_stage.h"
#include "vpn/vpn_display_object.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>

// The one owner of the connection, whatever the window shows: the offered locations and
// the chosen one, the tunnel's stage turned into what the home screen shows, connecting
// (a fresh key pair and configuration for each attempt, the 200 ms pause, one retry, the
// 30-second limit, the busy message), disconnecting, and the elapsed-time clock kept right
// across pauses. The home screen, the panel and sign-out all drive it; it knows none of
// them. It lives as long as the process.
class ConnectionController : public QObject {
    Q_OBJECT
public:
    enum class AppLifecycleState { resumed, inactive, paused, hidden, detached };

    // The country connected to or chosen last, kept across runs (a country code).
    static constexpr const char *keyLastCountry = "keyLastCountry";

    static constexpr int connectDelayMs = 200;
    static constexpr int loadingTimeoutMs = 30000;

    static ConnectionController &shared();

    const VpnDisplayObject &displayObject() const { return m_displayObject; }
    // Shared with the location list, which is handed this very list.
    std::shared_ptr<QList<SupportedLocation>> supportedLocations() const { return m_supportedLocations; }
    const std::optional<WireGuardConfig> &wireGuardConfig() const { return m_wireGuardConfig; }
    VpnStage currentStage() const { return m_currentStage; }
    qint64 elapsedSeconds() const { return m_elapsedSeconds; }
    // Automatic attempts made for the current press of Connect.
    int retryCount() const { return m_retryCount; }

    // Loads the locations (the last country chosen becomes the chosen one again, else the
    // first), then follows the tunnel's stages.
    QCoro::Task<> prepare();
    // Connects once, to the chosen country, as soon as the locations are loaded and the
    // tunnel service has said where the tunnel stands, unless a tunnel is up or on its
    // way already. For "Connect when Korvessa VPN starts"; at most once per request.
    void connectWhenReady();
    bool connectWhenReadyPending() const { return m_connectWhenReady; }
    // A press of Connect or Disconnect, from the window or the panel: the loading timer,
    // then 200 ms later a toggle; a failed attempt is retried once, then the busy message.
    void connectToVPN();
    QCoro::Task<bool> toggleVpnConnection();
    // Whether toggleVpnConnection acts in the current stage: a connect from noConnection,
    // disconnected or connectionLost, a disconnect from connected.
    bool acceptsToggle() const;
    // A lost tunnel's Disconnect: the service lifts the block on its traffic.
    void disconnectLostTunnel();
    QCoro::Task<> selectServer(SupportedLocation location);
    void startConnectionLoadingTimerIfNeeded();
    void stopConnectionLoadingTimer();
    // Sign-out: the clock stops, a tunnel up or on its way goes down, and everything shown
    // returns to the initial state.
    QCoro::Task<> cleanUp();
    QCoro::Task<> didChangeAppLifecycleState(AppLifecycleState state);

    // "00:00:01", "01:02:05", "01:01:01:01"; "Not Connected" below one second.
    static QString elapsedTimeText(qint64 seconds);

    // Tests shorten the connection loading timer; the program keeps 30 seconds.
    void setLoadingTimeoutForTesting(int ms) { m_loadingTimeoutMs = ms; }
    // Back to the state of a fresh process, timers stopped (tests only).
    void resetForTesting();

signals:
    void displayObjectChanged();
    // A connect gave up with the busy message, which the window shows as a dialog.
    void connectGaveUp(QString message);
    // The tunnel service said when the connected tunnel came up (the wall clock, ms since
    // the epoch): the clock counts from then.
    void connectedSinceLearnt(qint64 msSinceEpoch);

private:
    ConnectionController();
    QCoro::Task<> _attempt();
    QCoro::Task<> _requestSupportedLocation();
    QCoro::Task<> _requestWireGuardConfig(QString countryCode);
    QCoro::Task<> _takeTunnelFacts();
    void _onStageChanged(VpnStage stage);
    void _updateDisplayObject(const VpnDisplayObject::Changes &changes);
    void _startTimer();
    void _stopTimer();
    void _updateElapsedTimeString();
    void _onConnectionLoadingTimeout();
    void _showBusyMessage();
    void _connectIfReady();

    VpnDisplayObject m_displayObject = VpnDisplayObject::initial();
    std::shared_ptr<QList<SupportedLocation>> m_supportedLocations = std::make_shared<QList<SupportedLocation>>();
    std::optional<WireGuardConfig> m_wireGuardConfig;
    VpnStage m_currentStage = VpnStage::noConnection;
    qint64 m_elapsedSeconds = 0;
    int m_retryCount = 0;
    QPointer<QTimer> _elapsedTimer;
    QPointer<QTimer> _connectionLoadingTimer;
    int m_loadingTimeoutMs = loadingTimeoutMs;
    // Changes on a reset, so that a pause under way from before it does nothing.
    quint64 m_generation = 0;
    bool m_connectWhenReady = false;
    // The tunnel service has reported where the tunnel stands.
    bool m_stageKnown = false;
    bool m_locationsLoaded = false;
};
