#pragma once

#include "model/supported_location.h"

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>

#include <optional>

// What the home screen shows; changed only by publishing a modified copy.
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
    Q_PROPERTY(QString actionIcon MEMBER actionIcon CONSTANT)
    Q_PROPERTY(QString actionTitle MEMBER actionTitle CONSTANT)
    Q_PROPERTY(QColor actionBackground MEMBER actionBackground CONSTANT)
    Q_PROPERTY(bool locationCentered READ locationCentered CONSTANT)
    Q_PROPERTY(bool showLocationArrow MEMBER showLocationArrow CONSTANT)
    Q_PROPERTY(bool trafficBlocked MEMBER trafficBlocked CONSTANT)
    Q_PROPERTY(bool actionEnabled MEMBER actionEnabled CONSTANT)
public:
    enum class Alignment { centerLeft, center };

    QString ipAddress;
    QString timeElapsedString;
    SupportedLocation selectedLocation;
    QString actionIcon; // under assets/images/
    QString actionTitle;
    QColor actionBackground;
    Alignment locationAlignment = Alignment::centerLeft;
    bool showLocationArrow = true;
    // The tunnel was lost and its traffic stays blocked until a connect or a disconnect.
    bool trafficBlocked = false;
    // The button acts: not on a tunnel of another user of this computer.
    bool actionEnabled = true;

    // The IP address row while no tunnel is up.
    static constexpr const char *noIpAddress = "-/-";

    static VpnDisplayObject initial();

    // Each given value replaces its field; none keeps it.
    struct Changes {
        std::optional<QString> ipAddress;
        std::optional<QString> timeElapsedString;
        std::optional<SupportedLocation> selectedLocation;
        std::optional<QString> actionIcon;
        std::optional<QString> actionTitle;
        std::optional<QColor> actionBackground;
        std::optional<Alignment> locationAlignment;
        std::optional<bool> showLocationArrow;
        std::optional<bool> trafficBlocked;
        std::optional<bool> actionEnabled;
    };
    VpnDisplayObject clone(const Changes &changes) const;

    // The selected country's members (code, name, icon, map) for the views.
    QVariantMap selectedCountry() const;
    // Each member of the selected country; empty when there is no country or no value.
    QString countryCode() const { return countryPart(&SupportedLocationCountry::code); }
    QString countryName() const { return countryPart(&SupportedLocationCountry::name); }
    QString countryIcon() const { return countryPart(&SupportedLocationCountry::icon); }
    QString countryMap() const { return countryPart(&SupportedLocationCountry::map); }
    bool locationCentered() const { return locationAlignment == Alignment::center; }
    bool operator==(const VpnDisplayObject &) const = default;

private:
    QString countryPart(std::optional<QString> SupportedLocationCountry::*member) const
    {
        return selectedLocation.country ? (*selectedLocation.country.*member).value_or(QString()) : QString();
    }
};
