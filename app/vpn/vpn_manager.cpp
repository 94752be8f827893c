/*
 * Drives the tunnel backend and relays its stages as signals. Backend reports and the answer to
 * the one status question both pass through deliverStage(), which notes that a stage was heard, so
 * a late answer cannot replace newer news. connectVpn() checks the configuration's values before
 * turning them into wg-quick text, then initializes the backend and starts the tunnel.
 */
#include "vpn/vpn_manager.h"

#include "base/app_config.h"
#include "base/detach.h"
#include "base/log_text.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcVpn, "korvessa.vpn")

namespace {
// A failure's text, a line feed and its trace. C++ exceptions carry no trace; the type
// of the failure stands in for it.
QString describe(const std::exception &e)
{
    // e refers to a polymorphic type, so typeid names the class actually thrown, in the compiler's
    // own form: with GCC, std::out_of_range reads "St12out_of_range".
    return logText::oneLine(QString::fromUtf8(e.what())) + QStringLiteral("\n") + QString::fromLatin1(typeid(e).name());
}
// wg-quick reads its file line by line, cuts values at "#" and runs some keys as shell
// commands as root: a value from the service that holds a line break, a control or
// format character or a "#" could smuggle in a key of its own.
bool isSafeValue(const QString &value)
{
    for (const QChar c : value)
        if (c == QLatin1Char('#') || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    return true;
}

// Returns the wg-quick name of the first field that fails, not its value, so the message built
// from it puts no key in the log. A further service value written to the file needs its own check
// here.
std::optional<QString> unsafeField(const WireGuardConfig &config)
{
    const auto check = [](const std::optional<QString> &v) { return !v || isSafeValue(*v); };
    const auto checkList = [](const std::optional<QStringList> &list) {
        return !list || std::all_of(list->begin(), list->end(), isSafeValue);
    };
    if (config.interface) {
        const WireGuardInterface &i = *config.interface;
        if (!check(i.privateKey))
            return QStringLiteral("PrivateKey");
        if (!checkList(i.address))
            return QStringLiteral("Address");
        if (!checkList(i.dns))
            return QStringLiteral("DNS");
    }
    for (const WireGuardPeer &p : config.peers.value_or(QList<WireGuardPeer>())) {
        if (!check(p.publicKey))
            return QStringLiteral("PublicKey");
        if (!check(p.presharedKey))
            return QStringLiteral("PresharedKey");
        if (!checkList(p.allowedIps))
            return QStringLiteral("AllowedIPs");
        if (!check(p.endpoint))
            return QStringLiteral("Endpoint");
    }
    return std::nullopt;
}
} // namespace

bool versionsDiffer(const QString &serviceVersion, const QString &clientVersion)
{
    if (serviceVersion.isEmpty() || clientVersion.isEmpty())
        return false;
    // Numbers separated by "." or "+" compare number by number; any other text as it is.
    static const QRegularExpression numbered(QStringLiteral("^\\d+([.+]\\d+)*$"));
    // One text that is not purely numbered makes the comparison exact: "1.0.4-a" and "1.0.4+a"
    // differ.
    if (!numbered.match(serviceVersion).hasMatch() || !numbered.match(clientVersion).hasMatch())
        return serviceVersion != clientVersion;
    static const QRegularExpression separator(QStringLiteral("[.+]"));
    const QStringList a = serviceVersion.split(separator);
    const QStringList b = clientVersion.split(separator);
    if (a.size() != b.size())
        return true;
    // Leading zeros go but the last digit stays: "04" becomes "4", "00" becomes "0". Comparing
    // digits as text means a long number cannot overflow.
    const auto number = [](QString digits) {
        while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
            digits.remove(0, 1);
        return digits;
    };
    for (qsizetype i = 0; i < a.size(); ++i)
        if (number(a.at(i)) != number(b.at(i)))
            return true;
    return false;
}

VpnManager::VpnManager(TunnelBackend &backend, QObject *parent) : QObject(parent), m_backend(backend)
{
    connect(&m_backend, &TunnelBackend::stageReported, this, &VpnManager::deliverStage);
}

void VpnManager::noteServiceVersion(const QString &serviceVersion)
{
    const QString clientVersion = QCoreApplication::applicationVersion();
    if (m_versionDifferenceTold || !versionsDiffer(serviceVersion, clientVersion))
        return;
    // Set only once a difference is found, so after a matching version later connects still
    // compare.
    m_versionDifferenceTold = true;
    const QString service = logText::oneLine(serviceVersion.left(64));
    qCWarning(lcVpn).noquote() << QStringLiteral("korvessa-tunneld is version %1, this client is version %2").arg(service, clientVersion);
    emit serviceVersionDiffers(service, clientVersion);
}

QCoro::Task<std::optional<TunnelFigures>> VpnManager::tunnelFigures()
{
    QCoro::Task<std::optional<TunnelFigures>> asking = m_backend.status();
    const std::optional<TunnelFigures> figures = co_await asking;
    co_return figures;
}

QCoro::Task<> VpnManager::initializeVpn()
{
    // Numbers this call: a second initializeVpn() makes the answer to the first one's question
    // stale.
    const quint64 listening = ++m_listenings;
    // Cleared before followStages(), so a stage reported during that call still outranks the
    // status answer.
    m_stageHeard = false;
    m_backend.followStages();
    // The service tells a client where the tunnel stands when it connects, which may have
    // been before anybody listened (the panel asked for the settings first): asked once,
    // without waiting. The answer counts only while nothing newer has been heard.
    detach([](QPointer<VpnManager> self, quint64 listening) -> QCoro::Task<> {
        // self and listening are parameters, not captures: the lambda object is a temporary that
        // is gone while this coroutine waits, but parameters live in the coroutine's frame.
        QCoro::Task<std::optional<VpnStage>> asking = self->m_backend.currentStage();
        const std::optional<VpnStage> stage = co_await asking;
        // self comes first, since the manager may have been destroyed during the wait and the
        // other checks read its members.
        if (!self || !stage || self->m_stageHeard || listening != self->m_listenings)
            co_return;
        self->deliverStage(*stage);
    }(QPointer<VpnManager>(this), listening));
    co_return;
}

void VpnManager::deliverStage(VpnStage stage)
{
    // Set before the signal: a slot that calls initializeVpn() clears the flag again, and setting
    // it afterwards would discard that call's answer.
    m_stageHeard = true;
    qCDebug(lcVpn).noquote() << QStringLiteral("VPNManager - status changed ") + textForm(stage);
    emit stageChanged(stage);
}

QCoro::Task<> VpnManager::connectVpn(WireGuardConfig config, QString countryCode)
{
    // Absent peers end the call silently, while an empty list throws below and is logged; first()
    // needs a non-empty list.
    if (!config.peers)
        co_return;
    try {
        if (config.peers->isEmpty())
            throw std::out_of_range("the configuration has no peer");
        const WireGuardPeer peer = config.peers->first();
        if (!peer.endpoint)
            co_return;
        // Must precede contentString(), where the values become lines of the file.
        if (const auto field = unsafeField(config))
            throw std::invalid_argument(("the value of " + *field + " holds a character wg-quick cannot take safely").toStdString());
        const QString wgQuick = config.contentString();
        // Country code "DE" gives "korvessa_vpn_DE".
        const QString serviceName = QLatin1String(serviceBaseName) + QLatin1Char('_') + countryCode;
        try {
            QCoro::Task<QString> initializing = m_backend.initialize(serviceName);
            const QString serviceVersion = co_await initializing;
            qCDebug(lcVpn).noquote() << QStringLiteral("initialize success ") + QLatin1String(serviceBaseName);
            noteServiceVersion(serviceVersion);
        } catch (const std::exception &e) {
            // A failed initialize is only logged; the start below is still tried.
            qCDebug(lcVpn).noquote() << QStringLiteral("failed to initialize: ") + describe(e);
        }
        QCoro::Task<> starting = m_backend.startVpn(AppConfig::shared().appIdentifier, *peer.endpoint, wgQuick);
        co_await starting;
    } catch (const std::exception &e) {
        qCDebug(lcVpn).noquote() << QStringLiteral("failed to start ") + describe(e);
    }
}

// Hides QObject::disconnect inside this class: removing a signal connection here needs the
// qualified name.
QCoro::Task<> VpnManager::disconnect()
{
    // Emitted before the backend is asked, so directly connected listeners know the drop is wanted
    // before its stages arrive, and also when the stop then fails.
    emit disconnectRequested();
    try {
        QCoro::Task<> stopping = m_backend.stopVpn();
        co_await stopping;
    } catch (const std::exception &e) {
        qCDebug(lcVpn).noquote() << QStringLiteral("Failed to disconnect ") + describe(e);
    }
}
