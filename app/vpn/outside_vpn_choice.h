#pragma once

#include "tunnel_plugin/tunnel_backend.h"
#include "vpn/outside_vpn_apps.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QSet>

// "Apps outside the VPN": the installed applications as the settings screen lists them,
// the ones whose names hold the search text, each with whether it is chosen.
class OutsideVpnAppList : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one for the whole program, from the settings screen")
public:
    // usable: whether the switches can be turned (the service can take apps out).
    enum Role { IdRole = Qt::UserRole + 1, NameRole, IconRole, ChosenRole, UsableRole };

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setApps(QList<InstalledApp> apps);
    const QList<InstalledApp> &all() const { return m_all; }
    void setFilter(const QString &filter);
    QString filter() const { return m_filter; }
    // The chosen ones, or whether they can be changed, changed: each row is drawn again.
    void chosenChanged();

    std::function<bool(const QString &)> isChosen;
    std::function<bool()> isUsable;

private:
    void refilter();

    QList<InstalledApp> m_all;
    QList<InstalledApp> m_shown;
    QString m_filter;
};

// The apps the user keeps outside the VPN: remembered in the preferences, taken out by
// the tunnel service however the desktop starts them where it starts them in systemd
// user scopes.
class OutsideVpnApps : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("one for the whole program, from the settings screen")
    Q_PROPERTY(OutsideVpnAppList *apps READ apps CONSTANT)
    Q_PROPERTY(QString filter READ filter WRITE setFilter NOTIFY filterChanged)
    // The desktop entries have been read.
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    // The service can take apps out here.
    Q_PROPERTY(bool available READ available NOTIFY availabilityChanged)
    // Why not, when it cannot.
    Q_PROPERTY(QString unavailableReason READ unavailableReason NOTIFY availabilityChanged)
    // The user's systemd manager answered on the session bus: a chosen app goes out
    // however the desktop starts it.
    Q_PROPERTY(bool scopesWatched READ scopesWatched NOTIFY scopesWatchedChanged)
public:
    static constexpr const char *keyOutsideVpnApps = "keyOutsideVpnApps";

    // The program's, with the tunnel plug-in.
    static OutsideVpnApps &shared();
    explicit OutsideVpnApps(TunnelBackend &backend, QObject *parent = nullptr);

    OutsideVpnAppList *apps() { return &m_list; }
    QString filter() const { return m_list.filter(); }
    void setFilter(const QString &filter);
    bool loaded() const { return m_loaded; }
    bool available() const { return !m_problem.has_value(); }
    QString unavailableReason() const;
    bool scopesWatched() const { return m_watch && m_watch->watching(); }

    // The ids of the chosen apps, as the preferences keep them.
    QSet<QString> chosen() const;
    bool isChosen(const QString &id) const { return chosen().contains(id); }
    // Turns an app's switch; turned on, its running instances go out at once.
    Q_INVOKABLE void setChosen(const QString &id, bool on);

    // The section opened: reads the desktop entries (once) and asks the service whether it
    // can take apps out.
    Q_INVOKABLE void open();

    // The chosen apps that are installed, by name, for the panel menu: as of the last
    // refresh() or choice.
    QList<InstalledApp> chosenApps() const { return m_chosenApps; }
    // Reads the chosen apps' entries again and asks the service whether it can take apps
    // out (the panel menu opens).
    void refresh();

    // After the first frame: watches the user's manager for new scopes of chosen apps.
    // bus: the session bus (tests give their own).
    void start(QDBusConnection bus);

signals:
    void chosenAppsChanged();
    void filterChanged();
    void loadedChanged();
    void availabilityChanged();
    void scopesWatchedChanged();

private:
    QCoro::Task<> askAvailability();
    QCoro::Task<> exclude(qint64 pid);
    void findChosenApps(bool readEntries);

    TunnelBackend &m_backend;
    OutsideVpnAppList m_list;
    QPointer<AppScopeWatch> m_watch;
    bool m_loaded = false;
    QList<InstalledApp> m_chosenApps;
    // Until the service has answered, not known: the switches stay usable.
    std::optional<QString> m_problem;
};
