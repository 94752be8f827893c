/*
 * Translates between VpnStage and the plug-in's words through one table laid out by the enum's
 * values, read by index one way and searched the other.
 */
#include "tunnel_plugin/vpn_stage.h"

#include "engine/channel_names.h"

#include <QMetaEnum>

#include <array>

namespace {
namespace word = channels::tunnel::stage;
// The plug-in's word for each stage, in the order of VpnStage.
constexpr std::array<const char *, 13> kWireWords{
    word::connected,      word::connecting,     word::disconnecting,  word::disconnected, word::waitingConnection,
    word::authenticating, word::reconnect,      word::noConnection,   word::preparing,    word::denied,
    word::exiting,        word::connectionLost, word::inUseElsewhere,
};
// Checks the count only: the order must be kept by hand, and a stage added after inUseElsewhere
// needs this line to name the new last one.
static_assert(kWireWords.size() == size_t(VpnStage::inUseElsewhere) + 1, "one word for each stage");
} // namespace

QString wireText(VpnStage stage)
{
    return QString::fromLatin1(kWireWords[size_t(stage)]);
}

QString textForm(VpnStage stage)
{
    return QStringLiteral("VpnStage.") + QLatin1String(QMetaEnum::fromType<VpnStage>().valueToKey(int(stage)));
}

VpnStage stageFromEvent(const QVariant &event)
{
    if (event.typeId() != QMetaType::QString)
        return VpnStage::noConnection;
    const QString text = event.toString();
    // The match is exact and case-sensitive, and the position is the stage: a hit at 1 is
    // connecting, while one at 9, denied, comes out as disconnected.
    for (size_t i = 0; i < kWireWords.size(); ++i)
        if (text == QLatin1String(kWireWords[i]))
            // The service refused the tunnel: for this client it is not there.
            return VpnStage(i) == VpnStage::denied ? VpnStage::disconnected : VpnStage(i);
    return VpnStage::noConnection;
}
