/*
 * Answers systemd's manager interface over D-Bus from an in-memory table of unit names and process
 * ids. The slots build their replies from that table, and the stream operators turn each row into
 * the D-Bus structure a client expects. Changing the table through announce() also signals the new
 * unit, while writing to it directly stays silent.
 */
#pragma once

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QHash>
#include <QList>
#include <QObject>

// What systemd's manager answers GetUnitProcesses (a(sus)) and ListUnitsByPatterns
// (a(ssssssouso)) with.
struct UnitProcess {
    QString cgroup;
    uint pid = 0;
    QString command;
};
struct UnitRow {
    QString name;
};
Q_DECLARE_METATYPE(UnitProcess)
Q_DECLARE_METATYPE(UnitRow)

inline QDBusArgument &operator<<(QDBusArgument &out, const UnitProcess &p)
{
    out.beginStructure();
    out << p.cgroup << p.pid << p.command;
    out.endStructure();
    return out;
}
inline const QDBusArgument &operator>>(const QDBusArgument &in, UnitProcess &p)
{
    in.beginStructure();
    in >> p.cgroup >> p.pid >> p.command;
    in.endStructure();
    return in;
}
inline QDBusArgument &operator<<(QDBusArgument &out, const UnitRow &row)
{
    out.beginStructure();
    // Spells out ssssssouso in order: only the name varies, and the uint and object path types
    // must stay or the signature changes.
    out << row.name << QStringLiteral("an app") << QStringLiteral("loaded") << QStringLiteral("active") << QStringLiteral("running")
        << QString() << QDBusObjectPath("/org/freedesktop/systemd1/unit/x") << uint(0) << QString() << QDBusObjectPath("/");
    out.endStructure();
    return out;
}
inline const QDBusArgument &operator>>(const QDBusArgument &in, UnitRow &row)
{
    QString skip;
    QDBusObjectPath path;
    uint job = 0;
    // Every field has to be extracted, wanted or not, to reach the end of the structure.
    in.beginStructure();
    in >> row.name >> skip >> skip >> skip >> skip >> skip >> path >> job >> skip >> path;
    in.endStructure();
    return in;
}

// A stand-in for the user's systemd manager: the scopes it knows, each with its processes.
class StandInManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.systemd1.Manager")
public:
    QHash<QString, QList<uint>> scopes;
    // Counts calls only; UnitNew is emitted whatever its value.
    int subscribed = 0;

    void announce(const QString &unit, QList<uint> pids)
    {
        // Stored before the signal, so a listener that asks for the processes on UnitNew finds
        // them; a known unit's list is replaced.
        scopes.insert(unit, pids);
        emit UnitNew(unit, QDBusObjectPath("/org/freedesktop/systemd1/unit/x"));
    }

public slots:
    void Subscribe() { ++subscribed; }
    QList<UnitProcess> GetUnitProcesses(const QString &unit)
    {
        QList<UnitProcess> out;
        // An unknown unit gives an empty list, not an error; "a.scope" with pids 7 and 9 gives two
        // rows, both in "/user.slice/a.scope".
        for (const uint pid : scopes.value(unit))
            out.append({QStringLiteral("/user.slice/") + unit, pid, QStringLiteral("game")});
        return out;
    }
    // Both filters are ignored: every scope is returned, in the hash's unspecified order.
    QList<UnitRow> ListUnitsByPatterns(const QStringList &, const QStringList &)
    {
        QList<UnitRow> out;
        for (auto it = scopes.cbegin(); it != scopes.cend(); ++it)
            out.append({it.key()});
        return out;
    }

signals:
    void UnitNew(const QString &id, const QDBusObjectPath &unit);
};

// The types above, known to D-Bus: once per test, before the manager is registered.
inline void registerUserManagerTypes()
{
    qRegisterMetaType<QDBusObjectPath>();
    qDBusRegisterMetaType<UnitProcess>();
    qDBusRegisterMetaType<QList<UnitProcess>>();
    qDBusRegisterMetaType<UnitRow>();
    qDBusRegisterMetaType<QList<UnitRow>>();
}
