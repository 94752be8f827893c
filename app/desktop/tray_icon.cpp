/*
 * Turns a TrayState into the icon, tooltip and menu of a StatusNotifierItem, and clicks on that
 * menu into signals. The constructor builds the full list of entries once; show() then edits those
 * entries in place and hands the item the whole list again. Top-level entries are hidden but not
 * removed, so an entry's position stays equal to its Entry enumerator, on which both the edits and
 * the click handling rest. A click changes no entry here: the menu follows only when the next
 * state comes in through show().
 */
#include "desktop/tray_icon.h"

#include "base/my_localization.h"

#include <QLocale>

namespace {

// What the panel shows for each stage: its icon and the tooltip's headline. The one place
// the panel's look is chosen.
struct PanelLook {
    QString icon;
    QString headline;
};

// A stalled connection changes only the icon, to the warning one; the headline stays "Connected".
// Stages without a case of their own, such as VpnStage::noConnection, get the default look.
PanelLook lookFor(const TrayState &state)
{
    switch (state.stage) {
    case VpnStage::connected:
        return {state.stalled ? QStringLiteral(":/tray/tray_warning.svg") : QStringLiteral(":/tray/tray_connected.svg"),
                translate(QStringLiteral("Connected"))};
    case VpnStage::connecting: return {QStringLiteral(":/tray/tray_connecting.svg"), translate(QStringLiteral("Connecting"))};
    case VpnStage::reconnect: return {QStringLiteral(":/tray/tray_connecting.svg"), translate(QStringLiteral("Reconnecting"))};
    case VpnStage::disconnecting: return {QStringLiteral(":/tray/tray_connecting.svg"), translate(QStringLiteral("Disconnecting"))};
    case VpnStage::connectionLost: return {QStringLiteral(":/tray/tray_warning.svg"), translate(QStringLiteral("Connection lost"))};
    case VpnStage::inUseElsewhere:
        return {QStringLiteral(":/tray/tray_not_connected.svg"), translate(QStringLiteral("In use by another user of this computer"))};
    default: return {QStringLiteral(":/tray/tray_not_connected.svg"), translate(QStringLiteral("Not Connected"))};
    }
}

} // namespace

TrayIcon::TrayIcon(QObject *parent) : QObject(parent)
{
    const auto entry = [](const QString &label) { return PanelMenuEntry{translate(label)}; };
    // The last false is the value of checked: an optional holding false makes an unticked check
    // box, while entry() leaves it empty, which makes a plain entry.
    const auto checkBox = [](const QString &label) { return PanelMenuEntry{translate(label), true, true, false, false}; };
    PanelMenuEntry separator;
    separator.separator = true;
    // The order must match the Entry enum, separators included: "Quit" is the tenth item and quit
    // is 9. An entry added in one place only would send clicks and edits to the wrong neighbour.
    m_entries = {entry(QStringLiteral("Connect")),
                 entry(QStringLiteral("Disconnect")),
                 entry(QStringLiteral("Show window")),
                 entry(QStringLiteral("Launch outside VPN")),
                 separator,
                 checkBox(QStringLiteral("Block connections without VPN")),
                 checkBox(QStringLiteral("Start at login")),
                 checkBox(QStringLiteral("Connect when Korvessa VPN starts")),
                 separator,
                 entry(QStringLiteral("Quit"))};
    m_entries[unblock].visible = false;
    m_entries[launchOutside].visible = false;
    m_entries[blockWithoutVpn].enabled = false;
    connect(&m_item, &StatusNotifierItem::menuEntryClicked, this, &TrayIcon::onEntryClicked);
    connect(&m_item, &StatusNotifierItem::submenuEntryClicked, this, [this](int index, int child) {
        // The upper bound drops a click on a submenu drawn when more apps were chosen: with two
        // ids left, child 2 is ignored.
        if (index == launchOutside && child < m_outsideIds.size())
            emit launchOutsideRequested(m_outsideIds.at(child));
    });
    connect(&m_item, &StatusNotifierItem::menuAboutToShow, this, &TrayIcon::menuAboutToShow);
    connect(&m_item, &StatusNotifierItem::activated, this, &TrayIcon::showWindowRequested);
    connect(&m_item, &StatusNotifierItem::panelChanged, this, &TrayIcon::panelChanged);
}

TrayIcon::~TrayIcon() = default;

// value() yields a default entry for an index outside the list, so such a click ends in the
// default branch without a signal, as does one on a separator or on "Launch outside VPN" itself.
void TrayIcon::onEntryClicked(int index)
{
    // A check box asks for the state it does not have; the menu shows it once it holds.
    const bool unchecked = !m_entries.value(index).checked.value_or(false);
    switch (index) {
    case toggle: emit toggleConnectionRequested(); break;
    case unblock: emit unblockRequested(); break;
    case showWindow: emit showWindowRequested(); break;
    case blockWithoutVpn: emit blockWithoutVpnRequested(unchecked); break;
    case startAtLogin: emit startAtLoginRequested(unchecked); break;
    case connectOnStart: emit connectOnStartRequested(unchecked); break;
    case quit: emit quitRequested(); break;
    default: break;
    }
}

bool TrayIcon::show(const TrayState &state)
{
    const QString icon = lookFor(state).icon;
    // Connecting, reconnecting and disconnecting share one icon, so a move between them renews the
    // tooltip but not the icon.
    if (icon != m_iconName) {
        m_iconName = icon;
        m_item.setIcon(icon);
    }
    const QString toolTip = toolTipText(state);
    if (toolTip != m_toolTip) {
        m_toolTip = toolTip;
        // The first line is the title, the figures below it its text.
        const qsizetype end = toolTip.indexOf(QLatin1Char('\n'));
        // For a single line, end is -1: left(-1) returns the whole string as the title and the
        // text is empty.
        m_item.setToolTip(toolTip.left(end), end < 0 ? QString() : toolTip.mid(end + 1));
    }
    m_entries[toggle].label =
        state.stage == VpnStage::connected ? translate(QStringLiteral("Disconnect")) : translate(QStringLiteral("Connect"));
    m_entries[toggle].enabled = state.canToggle;
    // After a lost connection the toggle reads "Connect", so this second entry offers "Disconnect"
    // beside it.
    m_entries[unblock].visible = state.stage == VpnStage::connectionLost;
    m_entries[blockWithoutVpn].enabled = state.blockWithoutVpn.has_value();
    // An unknown setting shows as unticked and greyed; passing the empty optional on would turn
    // the check box into a plain entry.
    m_entries[blockWithoutVpn].checked = state.blockWithoutVpn.value_or(false);
    // Shown with chosen apps; greyed where the service cannot take them out.
    m_outsideIds.clear();
    // Ids and children are emptied and refilled together, so that child 1 of the submenu is always
    // m_outsideIds[1].
    m_entries[launchOutside].children.clear();
    for (const auto &[id, name] : state.outsideApps) {
        m_outsideIds << id;
        PanelMenuEntry app;
        app.label = name;
        m_entries[launchOutside].children.push_back(app);
    }
    m_entries[launchOutside].visible = !state.outsideApps.isEmpty();
    m_entries[launchOutside].enabled = state.outsideAvailable;
    m_entries[startAtLogin].checked = state.startsAtLogin;
    m_entries[connectOnStart].checked = state.connectsOnStart;
    m_item.setMenu(m_entries);
    // Called with each state, after icon, tooltip and menu are set, so the item is first offered
    // with its content in place; m_offered holds the latest result.
    m_offered = m_item.show();
    return m_offered;
}

QString TrayIcon::toolTipText(const TrayState &state)
{
    // The first line is the tooltip's title: panels that show the title alone (LXQt's)
    // still tell the stage and the country.
    QString headline = QStringLiteral("Korvessa VPN: ") + lookFor(state).headline;
    if (!state.country.isEmpty())
        headline += QStringLiteral(" · ") + state.country;
    QStringList lines{headline};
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
            // Sizes follow the default locale: 1536 bytes read "1.50 KiB" in English.
            lines << translate(QStringLiteral("Received")) + QStringLiteral(" ") + locale.formattedDataSize(state.figures->receivedBytes)
                    + QStringLiteral(" · ") + translate(QStringLiteral("Sent")) + QStringLiteral(" ")
                    + locale.formattedDataSize(state.figures->sentBytes);
            // Tests whether a value is there, not its size, so a handshake 0 seconds ago still
            // gets its line.
            if (state.figures->secondsSinceHandshake)
                lines << translate(QStringLiteral("Last handshake %1 s ago")).arg(*state.figures->secondsSinceHandshake);
        }
    }
    return lines.join(QLatin1Char('\n'));
}
