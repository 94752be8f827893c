/*
 * Converts the VPN service's location listing between JSON and plain value structs, in both
 * directions. RequestLocationResponse is the root: it holds a list of SupportedLocation entries,
 * each wrapping a country, and the metadata beside them. Nested types go to the json helpers as
 * template arguments, so each struct spells out only its own keys, which fromJson and toJson must
 * keep identical.
 */
#include "model/supported_location.h"

#include "model/json_fields.h"

SupportedLocationCountry SupportedLocationCountry::fromJson(const QJsonObject &j)
{
    constexpr const char *r = "SupportedLocationCountry";
    // Values fill the struct by position, in the order the header declares them. All four have the
    // same type, so swapping two here or there still compiles and would put the map's address into
    // icon.
    return {json::text(j, r, "code"), json::text(j, r, "name"), json::text(j, r, "icon"), json::text(j, r, "map")};
}

QJsonObject SupportedLocationCountry::toJson() const
{
    return {{QStringLiteral("code"), json::orNull(code)},
            {QStringLiteral("name"), json::orNull(name)},
            {QStringLiteral("icon"), json::orNull(icon)},
            {QStringLiteral("map"), json::orNull(map)}};
}

SupportedLocation SupportedLocation::fromJson(const QJsonObject &j)
{
    return {json::record<SupportedLocationCountry>(j, "SupportedLocation", "country")};
}

QJsonObject SupportedLocation::toJson() const
{
    return {{QStringLiteral("country"), json::recordOrNull(country)}};
}

RequestLocationsResponseMetadata RequestLocationsResponseMetadata::fromJson(const QJsonObject &j)
{
    constexpr const char *r = "RequestLocationsResponseMetadata";
    // Positional as well: after and before share a type, so the compiler would not notice if they
    // changed places.
    return {json::text(j, r, "after"), json::text(j, r, "before"), json::integer(j, r, "total_count")};
}

QJsonObject RequestLocationsResponseMetadata::toJson() const
{
    return {{QStringLiteral("after"), json::orNull(after)},
            {QStringLiteral("before"), json::orNull(before)},
            {QStringLiteral("total_count"), json::orNull(totalCount)}};
}

RequestLocationResponse RequestLocationResponse::fromJson(const QJsonObject &j)
{
    constexpr const char *r = "RequestLocationResponse";
    return {json::recordList<SupportedLocation>(j, r, "entries"), json::record<RequestLocationsResponseMetadata>(j, r, "metadata")};
}

QJsonObject RequestLocationResponse::toJson() const
{
    return {{QStringLiteral("entries"), json::recordListOrNull(entries)}, {QStringLiteral("metadata"), json::recordOrNull(metadata)}};
}
