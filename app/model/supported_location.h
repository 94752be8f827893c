#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// The locations the VPN service offers. Every field is optional; fromJson is strict
// about types (DecodingError) and ignores members it does not know.
struct SupportedLocationCountry {
    std::optional<QString> code; // what the configuration request takes as "country_code"
    std::optional<QString> name;
    std::optional<QString> icon; // address of an SVG flag
    std::optional<QString> map; // address of an SVG map

    static SupportedLocationCountry fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const SupportedLocationCountry &) const = default;
};

struct SupportedLocation {
    std::optional<SupportedLocationCountry> country;

    static SupportedLocation fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const SupportedLocation &) const = default;
};

struct RequestLocationsResponseMetadata {
    std::optional<QString> after;
    std::optional<QString> before;
    std::optional<qint64> totalCount; // "total_count"

    static RequestLocationsResponseMetadata fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const RequestLocationsResponseMetadata &) const = default;
};

struct RequestLocationResponse {
    std::optional<QList<SupportedLocation>> entries;
    std::optional<RequestLocationsResponseMetadata> metadata;

    static RequestLocationResponse fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    bool operator==(const RequestLocationResponse &) const = default;
};
