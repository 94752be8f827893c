/*
 * Keeps the user's choice of apps that stay outside the VPN and serves it to the settings screen
 * and the panel menu. The preferences hold the choice, and chosen() reads them each time, so the
 * list's rows, the watcher and m_chosenApps share one source. setChosen() stores a change, redraws
 * the rows and has the app's running processes taken out; for later scopes AppScopeWatch calls
 * back into exclude(), which passes the pid to the backend. The backend is asked through detached
 * coroutines, so its answer can come after the caller has gone on.
 */
#include "vpn/outside_vpn_choice.h"

#include "base/detach.h"
#include "storage/preferences_store.h"
#include "tunnel_plugin/tunnel_plugin.h"

#include <QJsonArray>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcOutside, "korvessa.outside")

int OutsideVpnAppList::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_shown.size());
}

QVariant OutsideVpnAppList::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown.size())
        return {};
    const InstalledApp &app = m_shown.at(index.row());
    switch (role) {
    case IdRole: return app.id;
    case NameRole: return app.name;
    case IconRole:
        // The screen shows it through an Image, which takes addresses.
        return app.icon.isEmpty() ? QString() : QUrl::fromLocalFile(app.icon).toString();
    // Without the callbacks no app counts as chosen and every switch counts as usable.
    case ChosenRole: return isChosen && isChosen(app.id);
    case UsableRole: return !isUsable || isUsable();
    default: return {};
    }
}

QHash<int, QByteArray> OutsideVpnAppList::roleNames() const
{
    return {{IdRole, "appId"}, {NameRole, "name"}, {IconRole, "icon"}, {ChosenRole, "chosen"}, {UsableRole, "usable"}};
}

void OutsideVpnAppList::setApps(QList<InstalledApp> apps)
{
    m_all = std::move(apps);
    refilter();
}

void OutsideVpnAppList::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    refilter();
}

void OutsideVpnAppList::chosenChanged()
{
    if (!m_shown.isEmpty())
        emit dataChanged(index(0), index(int(m_shown.size()) - 1), {ChosenRole, UsableRole});
}

void OutsideVpnAppList::refilter()
{
    beginResetModel();
    // Trimmed only for the search, m_filter stays as typed: " fire" finds "Firefox", and blanks
    // alone show every app.
    const QString needle = m_filter.trimmed();
    m_shown.clear();
    for (const InstalledApp &app : std::as_const(m_all))
        if (needle.isEmpty() || app.name.contains(needle, Qt::CaseInsensitive))
            m_shown.append(app);
    endResetModel();
}

OutsideVpnApps &OutsideVpnApps::shared()
{
    // Made at the first call and never deleted, so a reference to it holds until the program ends.
    static OutsideVpnApps *instance = new OutsideVpnApps(TunnelPlugin::instance());
    return *instance;
}

OutsideVpnApps::OutsideVpnApps(TunnelBackend &backend, QObject *parent) : QObject(parent), m_backend(backend)
{
    m_list.isChosen = [this](const QString &id) { return isChosen(id); };
    m_list.isUsable = [this] { return available(); };
}

void OutsideVpnApps::setFilter(const QString &filter)
{
    if (filter == m_list.filter())
        return;
    m_list.setFilter(filter);
    emit filterChanged();
}

QString OutsideVpnApps::unavailableReason() const
{
    // No value means that apps can be taken out or that no answer has come yet; an empty text
    // means that the service does not run.
    if (!m_problem)
        return {};
    return m_problem->isEmpty() ? QStringLiteral("The tunnel service is not running") : *m_problem;
}

QSet<QString> OutsideVpnApps::chosen() const
{
    QSet<QString> ids;
    for (const QJsonValue &id : PreferencesStore::shared().value(QLatin1String(keyOutsideVpnApps)).toArray())
        if (id.isString() && !id.toString().isEmpty())
            ids.insert(id.toString());
    return ids;
}

void OutsideVpnApps::setChosen(const QString &id, bool on)
{
    QSet<QString> ids = chosen();
    if (id.isEmpty() || ids.contains(id) == on)
        return;
    if (on)
        ids.insert(id);
    else
        ids.remove(id);
    QStringList sorted(ids.begin(), ids.end());
    sorted.sort();
    // The calls below read the choice back through chosen(), not from ids, so they depend on the
    // store giving the new value as soon as this call returns.
    detach(PreferencesStore::shared().setStringList(QLatin1String(keyOutsideVpnApps), sorted));
    m_list.chosenChanged();
    findChosenApps(false);
    if (on && m_watch)
        m_watch->takeOutRunning(id);
}

void OutsideVpnApps::open()
{
    if (!m_loaded) {
        m_list.setApps(installedApps());
        m_loaded = true;
        emit loadedChanged();
    }
    detach(askAvailability());
}

QCoro::Task<> OutsideVpnApps::askAvailability()
{
    QPointer<OutsideVpnApps> alive(this);
    QCoro::Task<std::optional<QString>> asking = m_backend.splitTunnellingProblem();
    const std::optional<QString> problem = co_await asking;
    // The object may have been destroyed during the wait, so alive is tested before any member is
    // touched.
    if (!alive || problem == m_problem)
        co_return;
    m_problem = problem;
    m_list.chosenChanged();
    emit availabilityChanged();
}

void OutsideVpnApps::refresh()
{
    findChosenApps(true);
    detach(askAvailability());
}

void OutsideVpnApps::findChosenApps(bool readEntries)
{
    const QSet<QString> ids = chosen();
    QList<InstalledApp> apps;
    // The entries are read only where some app is chosen; the section's list where it is
    // there and fresh enough.
    if (!ids.isEmpty()) {
        // all() is the list without the search text, so a filter typed in the settings does not
        // shorten the panel menu.
        const QList<InstalledApp> all = m_loaded && !readEntries ? m_list.all() : installedApps();
        for (const InstalledApp &app : all)
            if (ids.contains(app.id))
                apps.append(app);
    }
    if (apps == m_chosenApps)
        return;
    // A chosen app that is no longer installed is missing here, but its id stays in the
    // preferences and counts again once the app is back.
    m_chosenApps = apps;
    emit chosenAppsChanged();
}

void OutsideVpnApps::start(QDBusConnection bus)
{
    refresh();
    // A later call only refreshes: the first watcher and its bus stay.
    if (m_watch)
        return;
    m_watch = new AppScopeWatch(
        std::move(bus), [this] { return chosen(); }, [this](qint64 pid) { detach(exclude(pid)); }, this);
    connect(m_watch, &AppScopeWatch::watchingChanged, this, &OutsideVpnApps::scopesWatchedChanged);
    m_watch->start();
}

QCoro::Task<> OutsideVpnApps::exclude(qint64 pid)
{
    // The task is detached, so no caller could catch a failure. After the wait only pid is used,
    // hence no check that the object still lives.
    try {
        QCoro::Task<> excluding = m_backend.exclude(pid);
        co_await excluding;
        qCDebug(lcOutside) << "taken out of the VPN: pid" << pid;
    } catch (const std::exception &e) {
        // Refused (the process ended, or split tunnelling is not available) or no
        // service: the app stays inside the VPN, as every other.
        qCDebug(lcOutside) << "not taken out of the VPN: pid" << pid << "- error =" << e.what();
    }
}
