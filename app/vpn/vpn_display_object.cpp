/*
 * Makes the values the home screen shows: a starting value, changed copies of it, and the selected
 * country as a map for the views. clone leaves the original as it was, so whoever holds an older
 * value does not see it change.
 */
#include "vpn/vpn_display_object.h"

#include "base/my_localization.h"
#include "ui/app_colors.h"

VpnDisplayObject VpnDisplayObject::initial()
{
    // trafficBlocked and actionEnabled keep the header's defaults, false and true.
    VpnDisplayObject d;
    d.ipAddress = QLatin1String(noIpAddress);
    d.timeElapsedString = translate(QStringLiteral("Not Connected"));
    d.selectedLocation = SupportedLocation();
    d.actionIcon = QStringLiteral("ic_connect.svg");
    d.actionTitle = translate(QStringLiteral("Connect"));
    d.actionBackground = AppColors::orangeFF6D3A();
    d.locationAlignment = Alignment::centerLeft;
    d.showLocationArrow = true;
    return d;
}

VpnDisplayObject VpnDisplayObject::clone(const Changes &c) const
{
    // An empty string counts as given and replaces the field. A new field needs a line below too,
    // or its change is lost without a word.
    VpnDisplayObject d = *this;
    if (c.ipAddress)
        d.ipAddress = *c.ipAddress;
    if (c.timeElapsedString)
        d.timeElapsedString = *c.timeElapsedString;
    if (c.selectedLocation)
        d.selectedLocation = *c.selectedLocation;
    if (c.actionIcon)
        d.actionIcon = *c.actionIcon;
    if (c.actionTitle)
        d.actionTitle = *c.actionTitle;
    if (c.actionBackground)
        d.actionBackground = *c.actionBackground;
    if (c.locationAlignment)
        d.locationAlignment = *c.locationAlignment;
    if (c.showLocationArrow)
        d.showLocationArrow = *c.showLocationArrow;
    if (c.trafficBlocked)
        d.trafficBlocked = *c.trafficBlocked;
    if (c.actionEnabled)
        d.actionEnabled = *c.actionEnabled;
    return d;
}

QVariantMap VpnDisplayObject::selectedCountry() const
{
    if (!selectedLocation.country)
        return {};
    return selectedLocation.country->toJson().toVariantMap();
}
