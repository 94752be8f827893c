#pragma once

#include "model/supported_location.h"
#include "model/wireguard_config.h"
#include "tunnel_plugin/vpn_stage.h"
#include "vpn/vpn_display_object.h"
#include "vpn/vpn_manager.h"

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
// them. Every stage reaches the rest of the client through it: _onStageChanged decides
// what a stage changes here, then stageChanged tells the panel; each view picks its own
// look from the stage. The program's owner (shared()) lives as long as the process, over
// the tunnel plug-in; tests make their own over a simulated tunnel.
class ConnectionController : public QObject {
    Q_OBJECT
public:
    enum class AppLifecycleState { resumed, inactive, paused, hidden, detached };

    // The country connected to or chosen last, kept across runs (a country code).
    static constexpr const char *keyLastCountry = "keyLastCountry";

    static constexpr int connectDelayMs = 200;
    static constexpr int loadingTimeoutMs = 30000;

    // The program's: over the tunnel plug-in's channels, made at the first call.
    static ConnectionController &shared();
    explicit ConnectionController(TunnelBackend &backend, QObject *parent = nullptr);

    // The tunnel manager below this owner: figures, the service's version, stop requests.
    VpnManager &tunnel() { return m_vpn; }

    const VpnDisplayObject &displayObject() const { return m_displayObject; }
    // Shared with the location list, which is handed this very list.
    std::shared_ptr<QList<SupportedLocation>> supportedLocations() const { return m_supportedLocations; }
    const std::optional<WireGuardConfig> &wireGuardConfig() const { return m_wireGuardConfig; }
    VpnStage currentStage() const { return m_currentStage; }
    // Whether the tunnel service has said where the tunnel stands since this owner began.
    bool stageKnown() const { return m_stageKnown; }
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

signals:
    void displayObjectChanged();
    // The tunnel's stage, once this owner has taken it in (currentStage() is the new one).
    void stageChanged(VpnStage stage);
    // A connect gave up with the busy message, which the window shows as a dialog.
    void connectGaveUp(QString message);
    // The tunnel service said when the connected tunnel came up (the wall clock, ms since
    // the epoch): the clock counts from then.
    void connectedSinceLearnt(qint64 msSinceEpoch);

private:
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

    VpnManager m_vpn;
    VpnDisplayObject m_displayObject = VpnDisplayObject::initial();
    std::shared_ptr<QList<SupportedLocation>> m_supportedLocations = std::make_shared<QList<SupportedLocation>>();
    std::optional<WireGuardConfig> m_wireGuardConfig;
    VpnStage m_currentStage = VpnStage::noConnection;
    qint64 m_elapsedSeconds = 0;
    int m_retryCount = 0;
    QPointer<QTimer> _elapsedTimer;
    QPointer<QTimer> _connectionLoadingTimer;
    int m_loadingTimeoutMs = loadingTimeoutMs;
    bool m_connectWhenReady = false;
    // The tunnel service has reported where the tunnel stands.
    bool m_stageKnown = false;
    bool m_locationsLoaded = false;
};
