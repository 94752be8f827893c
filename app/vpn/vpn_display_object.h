#pragma once

#include "model/supported_location.h"
#include "tunnel_plugin/vpn_stage.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>

#include <optional>

// What the home screen shows beside its look: the address, the clock's text, the chosen
// country, and the tunnel's stage, from which the screen chooses its look (the button's
// words, icon and colour, the lost tunnel's notice) in QML. Changed only by publishing a
// modified copy.
struct VpnDisplayObject {
    Q_GADGET
    QML_VALUE_TYPE(vpnDisplayObject)
    Q_PROPERTY(QString ipAddress MEMBER ipAddress CONSTANT)
    Q_PROPERTY(QString timeElapsedString MEMBER timeElapsedString CONSTANT)
    Q_PROPERTY(QVariantMap selectedCountry READ selectedCountry CONSTANT)
    Q_PROPERTY(QString countryCode READ countryCode CONSTANT)
    Q_PROPERTY(QString countryName READ countryName CONSTANT)
    Q_PROPERTY(QString countryIcon READ countryIcon CONSTANT)
    Q_PROPERTY(QString countryMap READ countryMap CONSTANT)
public:
    QString ipAddress;
    QString timeElapsedString;
    SupportedLocation selectedLocation;
    // QML reads it from the screen object (HomeScreenState.stage): Qt 6.4's compiled
    // bindings cannot read an enum-typed property of a value type.
    VpnStage stage = VpnStage::noConnection;

    // The IP address row while no tunnel is up.
    static constexpr const char *noIpAddress = "-/-";

    static VpnDisplayObject initial();

    // Each given value replaces its field; none keeps it.
    struct Changes {
        std::optional<QString> ipAddress;
        std::optional<QString> timeElapsedString;
        std::optional<SupportedLocation> selectedLocation;
        std::optional<VpnStage> stage;
    };
    VpnDisplayObject clone(const Changes &changes) const;

    // The selected country's members (code, name, icon, map) for the views.
    QVariantMap selectedCountry() const;
    // Each member of the selected country; empty when there is no country or no value.
    QString countryCode() const { return countryPart(&SupportedLocationCountry::code); }
    QString countryName() const { return countryPart(&SupportedLocationCountry::name); }
    QString countryIcon() const { return countryPart(&SupportedLocationCountry::icon); }
    QString countryMap() const { return countryPart(&SupportedLocationCountry::map); }
    bool operator==(const VpnDisplayObject &) const = default;

private:
    QString countryPart(std::optional<QString> SupportedLocationCountry::*member) const
    {
        return selectedLocation.country ? (*selectedLocation.country.*member).value_or(QString()) : QString();
    }
};
