/*
 * Keeps a local copy of the service's two settings and asks the backend to change them. Reads and
 * changes share one coroutine, ask(); its answers and the backend's own reports meet in take(),
 * the one place that writes the copy. The setters leave the copy alone, so a switch moves only
 * once the service has spoken.
 */
#include "vpn/leak_guard_settings.h"

#include "base/detach.h"
#include "base/log_text.h"
#include "base/my_localization.h"
#include "engine/channel_errors.h"
#include "tunnel_plugin/tunnel_plugin.h"

#include <QLoggingCategory>
#include <QPointer>

Q_DECLARE_LOGGING_CATEGORY(lcVpn)

LeakGuardSettings &LeakGuardSettings::shared()
{
    static LeakGuardSettings *settings = new LeakGuardSettings(TunnelPlugin::instance());
    return *settings;
}

LeakGuardSettings::LeakGuardSettings(TunnelBackend &backend, QObject *parent) : QObject(parent), m_backend(backend)
{
    // Connected before followSettings(), so a report made during that call is not missed.
    connect(&m_backend, &TunnelBackend::settingsReported, this, [this](GuardSettings settings) { take(settings); });
    m_backend.followSettings();
    refresh();
}

void LeakGuardSettings::refresh()
{
    detach(ask(std::nullopt, std::nullopt));
}

void LeakGuardSettings::setBlockWithoutVpn(bool on)
{
    // With no settings known, nothing is sent; nor is a value that already stands.
    if (m_settings && m_settings->blockWithoutVpn != on)
        detach(ask(on, std::nullopt));
}

void LeakGuardSettings::setAllowLocalNetwork(bool on)
{
    if (m_settings && m_settings->allowLocalNetwork != on)
        detach(ask(std::nullopt, on));
}

QCoro::Task<> LeakGuardSettings::ask(std::optional<bool> blockWithoutVpn, std::optional<bool> allowLocalNetwork)
{
    const QPointer<LeakGuardSettings> self(this);
    // Tests whether a value was given, not what it is: ask(false, nullopt) is a change,
    // ask(nullopt, nullopt) a read.
    const bool changing = blockWithoutVpn || allowLocalNetwork;
    std::optional<GuardSettings> answer;
    QString refusal;
    try {
        QCoro::Task<GuardSettings> asking = m_backend.settings(blockWithoutVpn, allowLocalNetwork);
        answer = co_await asking;
    } catch (const engine::PlatformException &e) {
        refusal = e.message;
    } catch (const std::exception &e) {
        refusal = translate(QStringLiteral("The tunnel service is not running"));
    }
    // The object may have been destroyed during the wait, so this comes before any member is used.
    if (!self)
        co_return;
    if (answer) {
        take(answer);
        co_return;
    }
    qCDebug(lcVpn).noquote() << QStringLiteral("settings of the tunnel service - error = ") + logText::oneLine(refusal);
    if (!changing) {
        // An older service, or none: no switches to offer.
        take(std::nullopt);
        co_return;
    }
    // The switch goes back to where the service stands.
    emit changed();
    emit failed(translate(QStringLiteral("The setting could not be changed: %1")).arg(logText::oneLine(refusal)));
}

void LeakGuardSettings::take(std::optional<GuardSettings> settings)
{
    // Two empty values compare equal, so repeated failed reads emit nothing.
    if (settings == m_settings)
        return;
    m_settings = settings;
    emit changed();
}
