#include "desktop/desktop_integration.h"

#include "base/detach.h"
#include "base/my_localization.h"
#include "desktop/autostart_entry.h"
#include "desktop/desktop_notifier.h"
#include "platform/window_manager.h"
#include "session/setting_manager.h"
#include "vpn/connect_on_start.h"
#include "vpn/connection_controller.h"
#include "vpn/leak_guard_settings.h"
#include "vpn/outside_vpn_choice.h"
#include "vpn/outside_vpn_launch.h"
#include "vpn/tunnel_health.h"

#include <QDBusConnection>
#include <QDateTime>
#include <QLoggingCategory>

#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcDesktop)

namespace {

bool isUp(VpnStage stage)
{
    return stage == VpnStage::connected || stage == VpnStage::connecting || stage == VpnStage::reconnect;
}

} // namespace

DesktopIntegration &DesktopIntegration::shared()
{
    static DesktopIntegration *integration = new DesktopIntegration;
    return *integration;
}

DesktopIntegration::DesktopIntegration()
{
    ConnectionController &connection = ConnectionController::shared();
    // Each stage once the connection owner has taken it in: what it shows is the new stage's.
    connect(&connection, &ConnectionController::stageChanged, this, &DesktopIntegration::onStage);
    VpnManager &vpn = connection.tunnel();
    connect(&vpn, &VpnManager::disconnectRequested, this, [this] { m_userAskedToDisconnect = true; });
    connect(&vpn, &VpnManager::serviceVersionDiffers, this, [](const QString &service, const QString &client) {
        DesktopNotifier::shared().notify(
            translate(QStringLiteral("Please reinstall Korvessa VPN")),
            translate(QStringLiteral("Its tunnel service is version %1, this window version %2.")).arg(service, client));
    });

    connect(&connection, &ConnectionController::displayObjectChanged, this, &DesktopIntegration::onConnectionChanged);
    // The window may be hidden in the panel: a connect that gives up is said here too.
    // The panel's clock counts from the tunnel's own time where the service says it.
    connect(&connection, &ConnectionController::connectedSinceLearnt, this, [this](qint64 since) {
        m_connectedSince = since;
        refreshTray();
    });
    connect(&connection, &ConnectionController::connectGaveUp, this,
            [](const QString &message) { DesktopNotifier::shared().notify(message); });
    // Connect is offered only while somebody is signed in.
    connect(&SettingManager::shared(), &SettingManager::sessionChanged, this, &DesktopIntegration::refreshTray);

    m_health = std::make_unique<TunnelHealth>([] { return ConnectionController::shared().tunnel().tunnelFigures(); });
    connect(m_health.get(), &TunnelHealth::stalled, this, [this] {
        DesktopNotifier::shared().notify(
            translate(QStringLiteral("The server has not answered for 3 minutes")),
            translate(QStringLiteral("Korvessa VPN keeps trying. Disconnect and connect again if this goes on.")));
        refreshTray();
    });
    connect(m_health.get(), &TunnelHealth::recovered, this, [this] {
        DesktopNotifier::shared().notify(translate(QStringLiteral("The connection is back")));
        refreshTray();
    });

    // While connected, the tooltip's figures are at most this old; nothing runs otherwise.
    m_figuresTimer.setInterval(figuresRefreshMs);
    connect(&m_figuresTimer, &QTimer::timeout, this, &DesktopIntegration::refreshFigures);
    m_disconnectedNotice.setSingleShot(true);
    m_disconnectedNotice.setInterval(serviceReturnMs);
    connect(&m_disconnectedNotice, &QTimer::timeout, this, &DesktopIntegration::noticeDisconnected);
}

void DesktopIntegration::noticeDisconnected()
{
    m_disconnectedNotice.stop();
    DesktopNotifier::shared().notify(translate(QStringLiteral("Disconnected")));
}

void DesktopIntegration::onPrepareForSleep(bool sleeping)
{
    if (!sleeping)
        m_health->resumedFromSleep();
}

bool DesktopIntegration::start()
{
    if (m_tray)
        return true;
    if (!std::exchange(m_listeningForWake, true)) {
        // logind says when the machine wakes (nothing to hear without a system bus). Here
        // rather than at construction: the system bus is not worth a wait before the
        // window's first frame.
        QDBusConnection::systemBus().connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
                                             SLOT(onPrepareForSleep(bool)));
    }
    if (!QDBusConnection::sessionBus().isConnected()) {
        qCDebug(lcDesktop) << "no session bus: no panel icon, the window alone";
        return false;
    }
    // Offered whether a panel is there or not: a panel that comes later (the usual order
    // at login) finds it.
    m_tray = std::make_unique<TrayIcon>();
    connect(m_tray.get(), &TrayIcon::panelChanged, this, &DesktopIntegration::onPanelChanged);
    connect(m_tray.get(), &TrayIcon::toggleConnectionRequested, this, &DesktopIntegration::toggleConnection);
    connect(m_tray.get(), &TrayIcon::showWindowRequested, this, [] { detach(WindowManager::shared().bringToFront()); });
    connect(m_tray.get(), &TrayIcon::quitRequested, this, [] { detach(WindowManager::shared().close()); });
    connect(m_tray.get(), &TrayIcon::startAtLoginRequested, this, [this](bool enabled) {
        AutostartEntry::setEnabled(enabled, AutostartEntry::command());
        m_startsAtLogin = AutostartEntry::isEnabled();
        refreshTray();
    });
    connect(m_tray.get(), &TrayIcon::connectOnStartRequested, &ConnectOnStart::shared(), &ConnectOnStart::setEnabled);
    connect(&ConnectOnStart::shared(), &ConnectOnStart::changed, this, &DesktopIntegration::refreshTray);
    connect(m_tray.get(), &TrayIcon::menuAboutToShow, this, &DesktopIntegration::refreshFigures);
    connect(m_tray.get(), &TrayIcon::unblockRequested, this, [] { ConnectionController::shared().disconnectLostTunnel(); });
    LeakGuardSettings &guard = LeakGuardSettings::shared();
    connect(m_tray.get(), &TrayIcon::blockWithoutVpnRequested, &guard, &LeakGuardSettings::setBlockWithoutVpn);
    connect(m_tray.get(), &TrayIcon::menuAboutToShow, &guard, &LeakGuardSettings::refresh);
    connect(&guard, &LeakGuardSettings::changed, this, &DesktopIntegration::refreshTray);
    connect(&guard, &LeakGuardSettings::failed, this, [](const QString &message) { DesktopNotifier::shared().notify(message); });
    OutsideVpnApps &outside = OutsideVpnApps::shared();
    connect(m_tray.get(), &TrayIcon::launchOutsideRequested, this, [](const QString &appId) { detach(launchOutside(appId)); });
    connect(m_tray.get(), &TrayIcon::menuAboutToShow, &outside, &OutsideVpnApps::refresh);
    connect(&outside, &OutsideVpnApps::chosenAppsChanged, this, &DesktopIntegration::refreshTray);
    connect(&outside, &OutsideVpnApps::availabilityChanged, this, &DesktopIntegration::refreshTray);
    m_startsAtLogin = AutostartEntry::isEnabled();
    refreshTray();
    if (!m_tray->offered()) {
        // The icon could not be offered: the window alone, as without a panel.
        m_tray.reset();
        return false;
    }
    return true;
}

void DesktopIntegration::onPanelChanged(bool inPanel)
{
    if (!inPanel && !std::exchange(m_toldNoPanel, true))
        qCInfo(lcDesktop) << "no panel shows StatusNotifierItem icons (yet): the window stays the way in";
    if (inPanel)
        refreshTray();
    emit panelChanged();
}

bool DesktopIntegration::inPanel() const
{
    return m_tray && m_tray->inPanel();
}

bool DesktopIntegration::panelKnown() const
{
    return !m_tray || m_tray->panelKnown();
}

QString DesktopIntegration::countryName() const
{
    const auto &country = ConnectionController::shared().displayObject().selectedLocation.country;
    if (!country)
        return {};
    return country->name.value_or(country->code.value_or(QString()));
}

void DesktopIntegration::onStage(VpnStage stage)
{
    std::optional<VpnStage> last = m_lastStage;
    m_lastStage = stage;
    if (m_disconnectedNotice.isActive()) {
        // The tunnel went with its service: a service back with the tunnel still up (a
        // restart) says nothing to the user; one that lost it says what happened to it.
        if (stage == VpnStage::connected || stage == VpnStage::connectionLost) {
            m_disconnectedNotice.stop();
            last = VpnStage::connected;
        } else if (stage == VpnStage::connecting) {
            m_disconnectedNotice.stop(); // a new connect: the old tunnel is the past
        }
    }
    if (stage == VpnStage::connected) {
        // Only a tunnel that was on its way came up: not one the service reports as it
        // stands (left up earlier, or still up after a stop that failed).
        if (last == VpnStage::connecting)
            DesktopNotifier::shared().notify(translate(QStringLiteral("Connected to %1")).arg(countryName()));
        if (last != VpnStage::connected) {
            // The clock of the panel's tooltip runs on while the window's pauses (hidden).
            const qint64 shown = ConnectionController::shared().elapsedSeconds();
            m_connectedSince = QDateTime::currentMSecsSinceEpoch() - shown * 1000;
        }
        m_userAskedToDisconnect = false;
        m_health->start();
    } else if (stage == VpnStage::connecting || stage == VpnStage::reconnect) {
        // The service brings a lost tunnel back: nothing to judge until it is up again.
        if (stage == VpnStage::reconnect)
            m_health->stop();
        // A new attempt: an earlier request to disconnect that came to nothing is over.
        if (!last || !isUp(*last))
            m_userAskedToDisconnect = false;
    } else {
        m_health->stop();
        m_figuresTimer.stop();
        m_figures.reset();
        if (stage == VpnStage::inUseElsewhere) {
            // Another user's tunnel: no notices about it here.
            m_userAskedToDisconnect = false;
        } else if (stage == VpnStage::connectionLost) {
            // Also after the service gave up bringing the tunnel back ("no_connection" first).
            if (last && *last != VpnStage::connectionLost)
                DesktopNotifier::shared().notify(translate(QStringLiteral("Connection lost")),
                                                 translate(QStringLiteral("Traffic is blocked until you connect again or disconnect")));
            m_userAskedToDisconnect = false;
        } else if (last && isUp(*last)) {
            const bool gaveUpBringingBack = *last == VpnStage::reconnect && stage == VpnStage::noConnection;
            if (!m_userAskedToDisconnect && !gaveUpBringingBack)
                m_disconnectedNotice.start();
            m_userAskedToDisconnect = false;
        }
    }
    refreshTray();
}

void DesktopIntegration::onConnectionChanged()
{
    // The display changes every second while connected; the panel follows the stage at
    // once and the clock with the figures.
    if (!m_tray)
        return;
    const bool connected = ConnectionController::shared().currentStage() == VpnStage::connected;
    if (connected && !m_figuresTimer.isActive()) {
        m_figuresTimer.start();
        refreshFigures();
    }
    if (!connected || !m_figuresTimer.isActive())
        refreshTray();
}

void DesktopIntegration::refreshFigures()
{
    if (!m_tray || m_fetchingFigures)
        return;
    if (ConnectionController::shared().currentStage() != VpnStage::connected) {
        m_figuresTimer.stop();
        refreshTray();
        return;
    }
    detach(fetchFigures());
}

QCoro::Task<> DesktopIntegration::fetchFigures()
{
    QPointer<DesktopIntegration> self(this);
    m_fetchingFigures = true;
    auto asking = ConnectionController::shared().tunnel().tunnelFigures();
    std::optional<TunnelFigures> figures = co_await asking;
    if (!self)
        co_return;
    m_fetchingFigures = false;
    m_figures = figures;
    refreshTray();
}

void DesktopIntegration::refreshTray()
{
    if (!m_tray)
        return;
    TrayState state;
    state.startsAtLogin = m_startsAtLogin;
    state.connectsOnStart = ConnectOnStart::shared().enabled();
    const ConnectionController &connection = ConnectionController::shared();
    state.stage = connection.currentStage();
    state.country = countryName();
    const VpnDisplayObject &display = connection.displayObject();
    if (state.stage == VpnStage::connected) {
        if (display.ipAddress != QLatin1String(VpnDisplayObject::noIpAddress))
            state.serverAddress = display.ipAddress;
        const qint64 seconds = (QDateTime::currentMSecsSinceEpoch() - m_connectedSince) / 1000;
        if (seconds >= 1)
            state.elapsed = ConnectionController::elapsedTimeText(seconds);
        state.figures = m_figures;
        state.stalled = m_health->isStalled();
    }
    state.canToggle = SettingManager::shared().authorizedData.has_value() && connection.acceptsToggle();
    if (const LeakGuardSettings &guard = LeakGuardSettings::shared(); guard.available())
        state.blockWithoutVpn = guard.blockWithoutVpn();
    const OutsideVpnApps &outside = OutsideVpnApps::shared();
    for (const InstalledApp &app : outside.chosenApps())
        state.outsideApps.append({app.id, app.name});
    state.outsideAvailable = outside.available();
    m_tray->show(state);
}

QCoro::Task<> DesktopIntegration::launchOutside(QString appId)
{
    QString name = appId;
    for (const InstalledApp &app : OutsideVpnApps::shared().chosenApps())
        if (app.id == appId)
            name = app.name;
    QCoro::Task<std::optional<QString>> launching = launchOutsideVpn(appId);
    const std::optional<QString> failure = co_await launching;
    if (!failure)
        co_return;
    // The app did not start at all: said, never left to look like a slow start.
    qCInfo(lcDesktop).noquote() << "not started outside the VPN:" << appId << "-" << *failure;
    DesktopNotifier::shared().notify(translate(QStringLiteral("%1 was not started outside the VPN")).arg(name), *failure);
}

void DesktopIntegration::toggleConnection()
{
    // The home screen's own button: its loading timer, overlay and retry, with or without
    // a window to show them in.
    if (SettingManager::shared().authorizedData)
        ConnectionController::shared().connectToVPN();
}
