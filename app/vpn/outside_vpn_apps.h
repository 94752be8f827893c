#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// An application as its XDG desktop entry offers it.
struct InstalledApp {
    QString id; // the entry's file name without ".desktop" ("org.gnome.Terminal")
    QString name;
    QString icon; // a file of its icon; empty when none is found
    bool operator==(const InstalledApp &) const = default;
};

// The applications offered in applications/ under $XDG_DATA_HOME and $XDG_DATA_DIRS,
// sorted by name: a user's own entry stands for the system's of the same id, and entries
// that are hidden, not shown or not applications are left out.
QList<InstalledApp> installedApps();

// Whether a systemd user unit is a scope that a desktop started for that app: GNOME,
// KDE and others name them app-[<launcher>-]<id>[@<instance>]-<random>.scope, with
// systemd's escapes ("\x2d" for a dash of the id).
bool scopeBelongsTo(const QString &unit, const QString &appId);

// Watches the user's systemd manager on the session bus and hands on the processes of
// each new app-*.scope whose app is chosen, so that they go out of the VPN however the
// desktop starts it. Without a manager there (a desktop that does not use scopes) it
// watches nothing and says so.
class AppScopeWatch : public QObject {
    Q_OBJECT
public:
    // chosen: the ids of the apps outside the VPN, asked as each scope comes; exclude:
    // takes a process out.
    AppScopeWatch(QDBusConnection bus, std::function<QSet<QString>()> chosen, std::function<void(qint64 pid)> exclude,
                  QObject *parent = nullptr);

    // Subscribes to the manager's signals; watching() follows once it has answered.
    void start();
    bool watching() const { return m_watching; }
    // The running instances of an app, out at once (the switch just turned on).
    void takeOutRunning(const QString &appId);

signals:
    void watchingChanged();

private slots:
    void onUnitNew(const QString &unit, const QDBusObjectPath &path);

private:
    void takeOutProcessesOf(const QString &unit);

    QDBusConnection m_bus;
    std::function<QSet<QString>()> m_chosen;
    std::function<void(qint64)> m_exclude;
    bool m_watching = false;
};
