#pragma once

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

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

// How a desktop entry starts its app.
struct AppCommand {
    QStringList arguments; // the program first
    QString folder; // the entry's Path; empty: wherever
    bool operator==(const AppCommand &) const = default;
};

// An Exec value as a launcher reads it: the string escapes undone, split into arguments
// by its quoting, and the field codes put in for an app started with no files or
// addresses (%f %F %u %U and the old ones go, %i gives "--icon" and the icon, %c the name,
// %k the entry's file, %% a percent sign). None for a value that cannot be read (an
// unclosed quote, an unknown field code, nothing to run).
std::optional<QStringList> execArguments(const QString &exec, const QString &name, const QString &icon, const QString &entryFile);

// The command of an installed app, by its id, from the entry installedApps() takes for
// it; none when there is no such entry or its Exec cannot be read.
std::optional<AppCommand> commandOfApp(const QString &appId);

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
