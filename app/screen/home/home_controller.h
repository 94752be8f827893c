#pragma once

#include "model/supported_location.h"
#include "model/wireguard_config.h"
#include "screen/home/vpn_display_object.h"
#include "tunnel_plugin/vpn_stage.h"
#include "utils/controller.h"

#include <QCoroTask>
#include <QPointer>
#include <QTimer>

#include <memory>

// The home screen's controller: the offered locations and the chosen one, connecting
// and disconnecting, the tunnel's stage turned into what the screen shows, and the
// elapsed-time clock kept right across pauses.
class HomeController : public Controller {
    Q_OBJECT
    Q_PROPERTY(VpnDisplayObject displayObject READ displayObject NOTIFY displayObjectChanged)
public:
    enum class AppLifecycleState { resumed, inactive, paused, hidden, detached };

    static constexpr int loadingTimeoutMs = 30000;
    // Tests shorten the connection loading timer; the program keeps 30 seconds.
    void setLoadingTimeoutForTesting(int ms) { m_loadingTimeoutMs = ms; }

    HomeController();
    void onInit() override;
    void onClose() override;

    const VpnDisplayObject &displayObject() const { return m_displayObject; }
    // Shared with the location list, which is handed this very list.
    std::shared_ptr<QList<SupportedLocation>> supportedLocations() const { return m_supportedLocations; }
    const std::optional<WireGuardConfig> &wireGuardConfig() const { return m_wireGuardConfig; }
    VpnStage currentStage() const { return m_currentStage; }
    qint64 elapsedSeconds() const { return m_elapsedSeconds; }
    int retryCount = 0;
    int prepareCount() const { return m_prepareCount; }

    QCoro::Task<> prepare();
    QCoro::Task<bool> toggleVpnConnection();
    // Whether toggleVpnConnection acts in the current stage: a connect from noConnection
    // or disconnected, a disconnect from connected.
    bool acceptsToggle() const;
    QCoro::Task<> selectServer(SupportedLocation location);
    void startConnectionLoadingTimerIfNeeded();
    void stopConnectionLoadingTimer();
    QCoro::Task<> cleanUp();
    QCoro::Task<> didChangeAppLifecycleState(AppLifecycleState state);
    // "Servers on this country are busy…": in the window and on the desktop.
    void showBusyMessage();

    // "00:00:01", "01:02:05", "01:01:01:01"; "Not Connected" below one second.
    static QString elapsedTimeText(qint64 seconds);

signals:
    void displayObjectChanged();

private:
    QCoro::Task<> _requestSupportedLocation();
    QCoro::Task<> _requestWireGuardConfig(QString countryCode);
    void _onStageChanged(VpnStage stage);
    void _updateDisplayObject(const VpnDisplayObject::Changes &changes);
    void _startTimer();
    void _stopTimer();
    void _updateElapsedTimeString();
    void _onConnectionLoadingTimeout();

    VpnDisplayObject m_displayObject = VpnDisplayObject::initial();
    std::shared_ptr<QList<SupportedLocation>> m_supportedLocations = std::make_shared<QList<SupportedLocation>>();
    std::optional<WireGuardConfig> m_wireGuardConfig;
    VpnStage m_currentStage = VpnStage::noConnection;
    qint64 m_elapsedSeconds = 0;
    QPointer<QTimer> _elapsedTimer;
    QPointer<QTimer> _connectionLoadingTimer;
    int m_prepareCount = 0;
    int m_loadingTimeoutMs = loadingTimeoutMs;
};

Q_DECLARE_METATYPE(VpnDisplayObject)
