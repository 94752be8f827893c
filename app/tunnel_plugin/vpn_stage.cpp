/*
 * Translates between VpnStage and its texts with one table for both directions. wireText and
 * textForm index the table by the enum's value, while stageFromEvent searches it by wire text.
 */
#include "tunnel_plugin/vpn_stage.h"

#include <array>

namespace {
struct StageText {
    VpnStage stage;
    const char *wire;
    const char *name;
};
// Rows must stand in the order of the enum: waitingConnection has the value 4 and so takes the
// fifth row. The compiler rejects a row too many, but not a missing row or two swapped ones.
constexpr std::array<StageText, 13> kStages{{
    {VpnStage::connected, "connected", "connected"},
    {VpnStage::connecting, "connecting", "connecting"},
    {VpnStage::disconnecting, "disconnecting", "disconnecting"},
    {VpnStage::disconnected, "disconnected", "disconnected"},
    {VpnStage::waitingConnection, "wait_connection", "waitingConnection"},
    {VpnStage::authenticating, "authenticating", "authenticating"},
    {VpnStage::reconnect, "reconnect", "reconnect"},
    {VpnStage::noConnection, "no_connection", "noConnection"},
    {VpnStage::preparing, "prepare", "preparing"},
    {VpnStage::denied, "denied", "denied"},
    {VpnStage::exiting, "exiting", "exiting"},
    {VpnStage::connectionLost, "connection_lost", "connectionLost"},
    {VpnStage::inUseElsewhere, "in_use_elsewhere", "inUseElsewhere"},
}};
} // namespace

QString wireText(VpnStage stage)
{
    return QString::fromLatin1(kStages[size_t(stage)].wire);
}

QString textForm(VpnStage stage)
{
    return QStringLiteral("VpnStage.") + QLatin1String(kStages[size_t(stage)].name);
}

VpnStage stageFromEvent(const QVariant &event)
{
    if (event.typeId() != QMetaType::QString)
        return VpnStage::noConnection;
    const QString text = event.toString();
    // Tested before the table, whose own "denied" row would otherwise give VpnStage::denied; no
    // event yields that stage.
    if (text == QLatin1String("denied"))
        return VpnStage::disconnected;
    for (const StageText &s : kStages)
        if (text == QLatin1String(s.wire))
            return s.stage;
    return VpnStage::noConnection;
}
