#include "desktop/tray_icon.h"

#include "base/my_localization.h"

#include <QAction>
#include <QLocale>
#include <QMenu>

namespace {

QString iconFor(const TrayState &state)
{
    switch (state.stage) {
    case VpnStage::connected:
        return state.stalled ? QStringLiteral(":/tray/tray_warning.svg") : QStringLiteral(":/tray/tray_connected.svg");
    case VpnStage::connecting:
    case VpnStage::reconnect:
    case VpnStage::disconnecting: return QStringLiteral(":/tray/tray_connecting.svg");
    case VpnStage::connectionLost: return QStringLiteral(":/tray/tray_warning.svg");
    default: return QStringLiteral(":/tray/tray_not_connected.svg");
    }
}

QString stageText(VpnStage stage)
{
    switch (stage) {
    case VpnStage::connected: return translate(QStringLiteral("Connected"));
    case VpnStage::connecting: return translate(QStringLiteral("Connecting"));
    case VpnStage::disconnecting: return translate(QStringLiteral("Disconnecting"));
    case VpnStage::reconnect: return translate(QStringLiteral("Reconnecting"));
    case VpnStage::connectionLost: return translate(QStringLiteral("Connection lost"));
    case VpnStage::inUseElsewhere: return translate(QStringLiteral("In use by another user of this computer"));
    default: return translate(QStringLiteral("Not Connected"));
    }
}

} // namespace

TrayIcon::TrayIcon(QObject *parent) : QObject(parent), m_menu(std::make_unique<QMenu>())
{
    m_toggle = m_menu->addAction(translate(QStringLiteral("Connect")));
    m_toggle->setObjectName(QStringLiteral("trayToggle"));
    connect(m_toggle, &QAction::triggered, this, &TrayIcon::toggleConnectionRequested);
    m_unblock = m_menu->addAction(translate(QStringLiteral("Disconnect")));
    m_unblock->setObjectName(QStringLiteral("trayUnblock"));
    m_unblock->setVisible(false);
    connect(m_unblock, &QAction::triggered, this, &TrayIcon::unblockRequested);
    QAction *showWindow = m_menu->addAction(translate(QStringLiteral("Show window")));
    connect(showWindow, &QAction::triggered, this, &TrayIcon::showWindowRequested);
    m_menu->addSeparator();
    m_blockWithoutVpn = m_menu->addAction(translate(QStringLiteral("Block connections without VPN")));
    m_blockWithoutVpn->setCheckable(true);
    m_blockWithoutVpn->setEnabled(false);
    connect(m_blockWithoutVpn, &QAction::triggered, this, &TrayIcon::blockWithoutVpnRequested);
    m_startAtLogin = m_menu->addAction(translate(QStringLiteral("Start at login")));
    m_startAtLogin->setCheckable(true);
    connect(m_startAtLogin, &QAction::triggered, this, &TrayIcon::startAtLoginRequested);
    m_connectOnStart = m_menu->addAction(translate(QStringLiteral("Connect when Korvessa VPN starts")));
    m_connectOnStart->setCheckable(true);
    connect(m_connectOnStart, &QAction::triggered, this, &TrayIcon::connectOnStartRequested);
    m_menu->addSeparator();
    QAction *quit = m_menu->addAction(translate(QStringLiteral("Quit")));
    connect(quit, &QAction::triggered, this, &TrayIcon::quitRequested);
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayIcon::menuAboutToShow);

    m_icon.setContextMenu(m_menu.get());
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            emit showWindowRequested();
    });
}

TrayIcon::~TrayIcon()
{
    m_icon.hide();
}

void TrayIcon::show(const TrayState &state)
{
    const QString icon = iconFor(state);
    if (icon != m_iconName) {
        m_iconName = icon;
        m_icon.setIcon(QIcon(icon));
    }
    const QString toolTip = toolTipText(state);
    if (m_icon.toolTip() != toolTip)
        m_icon.setToolTip(toolTip);
    const QString toggleText =
        state.stage == VpnStage::connected ? translate(QStringLiteral("Disconnect")) : translate(QStringLiteral("Connect"));
    if (m_toggle->text() != toggleText)
        m_toggle->setText(toggleText);
    m_toggle->setEnabled(state.canToggle);
    m_unblock->setVisible(state.stage == VpnStage::connectionLost);
    m_blockWithoutVpn->setEnabled(state.blockWithoutVpn.has_value());
    m_blockWithoutVpn->setChecked(state.blockWithoutVpn.value_or(false));
    m_startAtLogin->setChecked(state.startsAtLogin);
    m_connectOnStart->setChecked(state.connectsOnStart);
    if (!m_icon.isVisible())
        m_icon.show();
}

QString TrayIcon::toolTipText(const TrayState &state)
{
    QStringList lines{QStringLiteral("Korvessa VPN")};
    QString headline = stageText(state.stage);
    if (!state.country.isEmpty())
        headline += QStringLiteral(" · ") + state.country;
    lines << headline;
    if (state.stage == VpnStage::connectionLost)
        lines << translate(QStringLiteral("Traffic is blocked until you connect again or disconnect"));
    if (state.stage == VpnStage::connected) {
        if (state.stalled)
            lines << translate(QStringLiteral("The server has not answered for 3 minutes"));
        if (!state.serverAddress.isEmpty())
            lines << translate(QStringLiteral("Server")) + QStringLiteral(" ") + state.serverAddress;
        if (!state.elapsed.isEmpty())
            lines << translate(QStringLiteral("Time")) + QStringLiteral(" ") + state.elapsed;
        if (state.figures) {
            const QLocale locale;
            lines << translate(QStringLiteral("Received")) + QStringLiteral(" ") + locale.formattedDataSize(state.figures->receivedBytes)
                    + QStringLiteral(" · ") + translate(QStringLiteral("Sent")) + QStringLiteral(" ")
                    + locale.formattedDataSize(state.figures->sentBytes);
            if (state.figures->secondsSinceHandshake)
                lines << translate(QStringLiteral("Last handshake %1 s ago")).arg(*state.figures->secondsSinceHandshake);
        }
    }
    return lines.join(QLatin1Char('\n'));
}
