/*
 * Gives the home screen its display values: the state before any connection, copies with chosen
 * fields replaced, and the selected country as a map for QML.
 */
#include "vpn/vpn_display_object.h"

#include "base/my_localization.h"

VpnDisplayObject VpnDisplayObject::initial()
{
    VpnDisplayObject d;
    d.ipAddress = QLatin1String(noIpAddress);
    d.timeElapsedString = translate(QStringLiteral("Not Connected"));
    d.selectedLocation = SupportedLocation();
    d.stage = VpnStage::noConnection;
    return d;
}

VpnDisplayObject VpnDisplayObject::clone(const Changes &c) const
{
    VpnDisplayObject d = *this;
    if (c.ipAddress)
        d.ipAddress = *c.ipAddress;
    if (c.timeElapsedString)
        d.timeElapsedString = *c.timeElapsedString;
    // A given location without a country clears the selected one, and selectedCountry() then
    // returns an empty map.
    if (c.selectedLocation)
        d.selectedLocation = *c.selectedLocation;
    if (c.stage)
        d.stage = *c.stage;
    return d;
}

QVariantMap VpnDisplayObject::selectedCountry() const
{
    if (!selectedLocation.country)
        return {};
    return selectedLocation.country->toJson().toVariantMap();
}
