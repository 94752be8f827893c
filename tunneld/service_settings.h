#pragma once

#include <QJsonObject>
#include <QString>

namespace tunneld {

// The service's own settings, changed by its clients through the "settings" method and
// kept in a root-owned file, so that they hold from boot on and across restarts.
struct ServiceSettings {
    // The leak guard holds while no tunnel is up too.
    bool blockWithoutVpn = false;
    // The guard lets the private and link-local ranges out beside the tunnel.
    bool allowLocalNetwork = false;

    QJsonObject toJson() const;
    bool operator==(const ServiceSettings &) const = default;

    // These settings with what a "settings" request's arguments change; throws
    // std::invalid_argument for a value that is not true or false.
    ServiceSettings changedBy(const QJsonObject &args) const;

    // From "settings.json" in folder; the defaults when there is no file, and when it
    // cannot be read (with a warning). An empty folder keeps nothing.
    static ServiceSettings load(const QString &folder);
    // Writes the file whole or not at all; false when it cannot.
    bool save(const QString &folder) const;
};

} // namespace tunneld
