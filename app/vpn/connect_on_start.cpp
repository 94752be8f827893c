/*
 * Keeps an on/off switch in the preferences and, if it is on at start, leaves one connect request
 * with the connection controller, which does the waiting itself.
 */
#include "vpn/connect_on_start.h"

#include "base/detach.h"
#include "storage/preferences_store.h"
#include "vpn/connection_controller.h"

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcHome)

ConnectOnStart &ConnectOnStart::shared()
{
    static ConnectOnStart *instance = new ConnectOnStart;
    return *instance;
}

bool ConnectOnStart::enabled() const
{
    return PreferencesStore::shared().value(QLatin1String(keyConnectOnStart)).toBool(false);
}

void ConnectOnStart::setEnabled(bool on)
{
    // Compared with the stored value, so repeating a setting neither writes nor signals.
    if (on == enabled())
        return;
    detach(PreferencesStore::shared().setBool(QLatin1String(keyConnectOnStart), on));
    emit changed();
}

void ConnectOnStart::start()
{
    if (!enabled())
        return;
    qCDebug(lcHome) << "connect when Korvessa VPN starts: on";
    ConnectionController::shared().connectWhenReady();
}
