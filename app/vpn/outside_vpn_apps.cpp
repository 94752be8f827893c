/*
 * Reads the installed applications from their desktop entries, turns an entry's Exec into
 * arguments, and passes the processes of systemd scopes to a callback. desktopEntry() gives the
 * raw values; installedApps() and commandOfApp() build on it, and both take an id from the first
 * data folder that has it. AppScopeWatch has two ways in, the UnitNew signal for new scopes and
 * takeOutRunning() for those already there. Both match unit names with scopeBelongsTo() and end in
 * takeOutProcessesOf(), which hands over the pids. The D-Bus calls are asynchronous, so nothing
 * has been handed over yet when these methods return.
 */
#include "vpn/outside_vpn_apps.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>

#include <algorithm>

namespace {

const QString kService = QStringLiteral("org.freedesktop.systemd1");
const QString kPath = QStringLiteral("/org/freedesktop/systemd1");
const QString kManager = QStringLiteral("org.freedesktop.systemd1.Manager");

// The [Desktop Entry] group's plain keys (localised forms such as Name[de] are left out).
QHash<QString, QString> desktopEntry(const QString &file)
{
    QHash<QString, QString> keys;
    QFile entry(file);
    // A file that cannot be opened, or is larger than 262144 bytes, gives no keys: installedApps()
    // then drops the entry for want of a Type, and commandOfApp() finds no Exec.
    if (!entry.open(QIODevice::ReadOnly) || entry.size() > 256 * 1024)
        return keys;
    bool inEntry = false;
    for (const QByteArray &raw : entry.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Other groups, such as [Desktop Action new-window], can have a Name and an Exec of
            // their own, which must not be taken for the app's.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inEntry || equals <= 0 || line.startsWith(QLatin1Char('#')))
            continue;
        const QString key = line.left(equals).trimmed();
        // The first of two equal keys is kept. Values go in raw, backslashes included, so Exec and
        // Path are unescaped where they are used.
        if (!key.contains(QLatin1Char('[')) && !keys.contains(key))
            keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return keys;
}

// The icon's file: a path as given, else the hicolor theme's largest, else pixmaps.
QString iconFile(const QString &icon, const QStringList &dataDirs)
{
    if (icon.isEmpty())
        return {};
    if (QDir::isAbsolutePath(icon))
        return QFileInfo::exists(icon) ? icon : QString();
    static const QStringList sizes{QStringLiteral("scalable"), QStringLiteral("256x256"), QStringLiteral("128x128"),
                                   QStringLiteral("64x64"),    QStringLiteral("48x48"),   QStringLiteral("32x32")};
    // The folder is the outermost loop, so a 48x48 icon in the first data folder wins over a
    // scalable one in the second. arg() with all four values fills the places in one pass, so a
    // percent sign in a folder's name is not read as a place.
    for (const QString &dir : dataDirs)
        for (const QString &size : sizes)
            for (const char *suffix : {".svg", ".png"})
                if (const QString path = QStringLiteral("%1/icons/hicolor/%2/apps/%3%4").arg(dir, size, icon, QLatin1String(suffix));
                    QFileInfo::exists(path))
                    return path;
    for (const char *suffix : {".png", ".svg"})
        if (const QString path = QStringLiteral("/usr/share/pixmaps/%1%2").arg(icon, QLatin1String(suffix)); QFileInfo::exists(path))
            return path;
    return {};
}

// systemd's unit-name escapes undone: "\x2d" is a dash of the name itself.
QString unescaped(const QString &name)
{
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        // An escape takes four characters, so i + 3 must still lie inside the name. In "\x2d" the
        // digits "2d" give 45, the dash; i then moves on by 3 and the loop adds the fourth step.
        // Without valid digits the backslash stays as it is.
        if (name.at(i) == QLatin1Char('\\') && i + 3 < name.size() && name.at(i + 1) == QLatin1Char('x')) {
            bool ok = false;
            const int code = name.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(QChar(code));
                i += 3;
                continue;
            }
        }
        out.append(name.at(i));
    }
    return out;
}

// The string escapes of a desktop entry's value undone.
QString unescapedValue(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(value.at(i));
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out.append(QLatin1Char(' ')); break;
        case 'n': out.append(QLatin1Char('\n')); break;
        case 't': out.append(QLatin1Char('\t')); break;
        case 'r': out.append(QLatin1Char('\r')); break;
        case '\\': out.append(QLatin1Char('\\')); break;
        // An unknown pair keeps its backslash, because execArguments() has a quoting level of its
        // own and must still see the one in \" or \$.
        default: out.append(QLatin1Char('\\')).append(next); break;
        }
    }
    return out;
}

// The entry of an app's id as installedApps() takes it: the first in the data folders.
QString entryFileOf(const QString &appId)
{
    // An id with a slash would lead into another folder, while installedApps() lists only what
    // lies directly in applications/.
    if (appId.isEmpty() || appId.contains(QLatin1Char('/')))
        return {};
    for (const QString &dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        if (const QString file = dir + QStringLiteral("/applications/") + appId + QStringLiteral(".desktop"); QFileInfo(file).isFile())
            return file;
    return {};
}

} // namespace

// Builds one argument at a time in current; finish() closes it at each blank and at the end. From
// "/opt/my app/run" --new %U come two arguments, /opt/my app/run and --new: the quoted blank does
// not split, and the argument that %U opens stays empty and is dropped.
std::optional<QStringList> execArguments(const QString &exec, const QString &name, const QString &icon, const QString &entryFile)
{
    // Two levels of escapes lie over each other, the entry's string escapes and then the quoting
    // read below. Four backslashes between quotes in the file are two here and one in the
    // argument.
    const QString text = unescapedValue(exec);
    QStringList arguments;
    QString current;
    bool inArgument = false; // something, even "", has been read for the current one
    bool dropIfEmpty = false; // the current one so far is field codes that gave nothing
    const auto finish = [&] {
        if (inArgument && !(dropIfEmpty && current.isEmpty()))
            arguments.append(current);
        current.clear();
        inArgument = false;
        dropIfEmpty = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n')) {
            finish();
        } else if (c == QLatin1Char('"')) {
            // Within quotes a backslash keeps the next character as it is; field codes are
            // not read there.
            qsizetype j = i + 1;
            for (; j < text.size() && text.at(j) != QLatin1Char('"'); ++j) {
                if (text.at(j) == QLatin1Char('\\') && j + 1 < text.size())
                    ++j;
                current.append(text.at(j));
            }
            if (j == text.size())
                return std::nullopt;
            i = j;
            inArgument = true;
            dropIfEmpty = false;
        } else if (c == QLatin1Char('%')) {
            if (i + 1 == text.size())
                return std::nullopt;
            const QChar code = text.at(++i);
            // %i stands for two arguments, so it needs a blank or an end on both sides: it counts
            // in "run %i --new", but not in "a%i" or "%ib".
            const bool alone = !inArgument && (i + 1 == text.size() || text.at(i + 1).isSpace());
            switch (code.unicode()) {
            case '%': current.append(QLatin1Char('%')); break;
            case 'f':
            case 'F':
            case 'u':
            case 'U':
            case 'd':
            case 'D':
            case 'n':
            case 'N':
            case 'v':
            // The mark is set only when the code opens the argument. So %f by itself vanishes,
            // --file=%f leaves "--file=", and ""%f stays as an empty argument.
            case 'm': dropIfEmpty = dropIfEmpty || !inArgument; break;
            // The name goes in after the splitting, so "Text Editor" stays one argument and quotes
            // in it are not read as quoting.
            case 'c': current.append(name); break;
            case 'k': current.append(entryFile); break;
            case 'i':
                // Only as an argument of its own, and only with an icon.
                if (alone && !icon.isEmpty())
                    arguments << QStringLiteral("--icon") << icon;
                // The icon's pair is already in the list; without this mark finish() would add an
                // empty argument after it.
                dropIfEmpty = dropIfEmpty || !inArgument;
                break;
            default: return std::nullopt;
            }
            inArgument = true;
        } else {
            if (c == QLatin1Char('\\') && i + 1 < text.size())
                current.append(text.at(++i));
            else
                current.append(c);
            inArgument = true;
            dropIfEmpty = false;
        }
    }
    finish();
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return std::nullopt;
    return arguments;
}

std::optional<AppCommand> commandOfApp(const QString &appId)
{
    const QString file = entryFileOf(appId);
    if (file.isEmpty())
        return std::nullopt;
    const QHash<QString, QString> keys = desktopEntry(file);
    // A missing key reads as an empty string: without Exec there is nothing to run and the result
    // is none, without Path the folder is empty.
    const std::optional<QStringList> arguments =
        execArguments(keys.value(QStringLiteral("Exec")), keys.value(QStringLiteral("Name")), keys.value(QStringLiteral("Icon")), file);
    if (!arguments)
        return std::nullopt;
    return AppCommand{*arguments, unescapedValue(keys.value(QStringLiteral("Path")))};
}

QList<InstalledApp> installedApps()
{
    // The user's own folder first: its entries stand for the system's of the same id.
    const QStringList dataDirs = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    QHash<QString, InstalledApp> apps;
    QSet<QString> seen;
    for (const QString &dir : dataDirs) {
        const QFileInfoList entries =
            QDir(dir + QStringLiteral("/applications")).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files, QDir::Name);
        for (const QFileInfo &file : entries) {
            const QString id = file.completeBaseName();
            if (seen.contains(id))
                continue;
            // Marked as seen before the entry is judged, so a user's entry with Hidden=true also
            // keeps the system's entry of the same id out of the list.
            seen.insert(id);
            const QHash<QString, QString> keys = desktopEntry(file.filePath());
            const auto yes = [&](const char *key) { return keys.value(QLatin1String(key)) == QLatin1String("true"); };
            if (keys.value(QStringLiteral("Type")) != QLatin1String("Application") || yes("NoDisplay") || yes("Hidden")
                || keys.value(QStringLiteral("Name")).isEmpty())
                continue;
            apps.insert(id, {id, keys.value(QStringLiteral("Name")), iconFile(keys.value(QStringLiteral("Icon")), dataDirs)});
        }
    }
    QList<InstalledApp> sorted = apps.values();
    // The hash has no fixed order. With the id deciding between equal names, two reads of the same
    // entries give equal lists, by which OutsideVpnApps::findChosenApps() sees that nothing has
    // changed.
    std::sort(sorted.begin(), sorted.end(), [](const InstalledApp &a, const InstalledApp &b) {
        const int byName = QString::localeAwareCompare(a.name, b.name);
        return byName != 0 ? byName < 0 : a.id < b.id;
    });
    return sorted;
}

bool scopeBelongsTo(const QString &unit, const QString &appId)
{
    if (appId.isEmpty() || !unit.startsWith(QLatin1String("app-")) || !unit.endsWith(QLatin1String(".scope")))
        return false;
    // What is left is "[<launcher>-]<id>[@<instance>]-<random>", the dashes of the id
    // escaped, so the id is one whole part between dashes.
    const QString middle = unit.mid(4, unit.size() - 4 - 6);
    // Split first, unescape after: the id "my-app" comes as "my\x2dapp" and would fall apart the
    // other way round. "app-gnome-org.gnome.Terminal-1234.scope", less the 4 characters of "app-"
    // and the 6 of ".scope", gives "gnome", "org.gnome.Terminal" and "1234", of which the second
    // matches.
    for (const QString &part : middle.split(QLatin1Char('-'))) {
        const QString name = unescaped(part);
        // The "@" ends the id, so "firefox" matches "firefox@2" but not "firefox-esr".
        if (name == appId || name.startsWith(appId + QLatin1Char('@')))
            return true;
    }
    return false;
}

// Both callbacks run later, from signals and replies, so whatever they capture has to live as long
// as this object.
AppScopeWatch::AppScopeWatch(QDBusConnection bus, std::function<QSet<QString>()> chosen, std::function<void(qint64)> exclude,
                             QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_chosen(std::move(chosen)), m_exclude(std::move(exclude))
{}

void AppScopeWatch::start()
{
    if (!m_bus.isConnected())
        return;
    // From any sender: a connection that names the manager would drop the signals that
    // come before it has learnt the name's owner. A unit named in one is looked up at the
    // manager itself, so another sender can only make it look.
    m_bus.connect(QString(), kPath, kManager, QStringLiteral("UnitNew"), this, SLOT(onUnitNew(QString, QDBusObjectPath)));
    // The manager sends its signals only to those who subscribed.
    auto *watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("Subscribe"))), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const bool answered = !call->isError();
        if (answered != m_watching) {
            m_watching = answered;
            emit watchingChanged();
        }
    });
}

void AppScopeWatch::onUnitNew(const QString &unit, const QDBusObjectPath &)
{
    if (!unit.startsWith(QLatin1String("app-")) || !unit.endsWith(QLatin1String(".scope")))
        return;
    // Asked anew for each scope, so a choice just made counts for the next one, and only after the
    // name test, as the manager reports units of all kinds.
    const QSet<QString> chosen = m_chosen();
    if (std::any_of(chosen.begin(), chosen.end(), [&](const QString &id) { return scopeBelongsTo(unit, id); }))
        takeOutProcessesOf(unit);
}

void AppScopeWatch::takeOutRunning(const QString &appId)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage list = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("ListUnitsByPatterns"));
    // The first list would limit the units by state; empty, it lets every state through. The
    // pattern only narrows the reply, and scopeBelongsTo() decides on each name.
    list << QStringList() << QStringList{QStringLiteral("app-*.scope")};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(list), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, appId](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        // a(ssssssouso): the unit's name comes first in each.
        const QDBusArgument units = reply.arguments().first().value<QDBusArgument>();
        QStringList names;
        units.beginArray();
        // The argument is read in sequence, so all ten fields must be taken out in the signature's
        // order although only the name is used.
        while (!units.atEnd()) {
            QString name, description, load, active, sub, following, jobType;
            QDBusObjectPath path, jobPath;
            uint job = 0;
            units.beginStructure();
            units >> name >> description >> load >> active >> sub >> following >> path >> job >> jobType >> jobPath;
            units.endStructure();
            names.append(name);
        }
        units.endArray();
        for (const QString &name : std::as_const(names))
            if (scopeBelongsTo(name, appId))
                takeOutProcessesOf(name);
    });
}

void AppScopeWatch::takeOutProcessesOf(const QString &unit)
{
    QDBusMessage processes = QDBusMessage::createMethodCall(kService, kPath, kManager, QStringLiteral("GetUnitProcesses"));
    processes << unit;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(processes), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusMessage reply = call->reply();
        // An error reply, as for a unit the manager no longer knows, ends the matter quietly: no
        // pid is passed on.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        // a(sus): the cgroup, the pid, its command line.
        const QDBusArgument rows = reply.arguments().first().value<QDBusArgument>();
        QList<qint64> pids;
        rows.beginArray();
        while (!rows.atEnd()) {
            QString cgroup, command;
            uint pid = 0;
            rows.beginStructure();
            rows >> cgroup >> pid >> command;
            rows.endStructure();
            pids.append(pid);
        }
        rows.endArray();
        // This is one look at the scope: processes it gains after the reply are not asked for
        // here.
        for (const qint64 pid : std::as_const(pids))
            m_exclude(pid);
    });
}
