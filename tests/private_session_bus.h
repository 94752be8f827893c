#pragma once

#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>

// A session bus of the test's own: a dbus-daemon that starts no service but those the
// test names, so that nothing is started behind the test's back by D-Bus activation, and
// so that the developer's own desktop session is never touched.
class PrivateSessionBus {
public:
    ~PrivateSessionBus() { stop(); }

    bool start()
    {
        if (!m_dir.isValid())
            return false;
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        const QString socket = m_dir.filePath(QStringLiteral("bus"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return false;
        // Only the services the test names can be started by the bus.
        const QString services = m_dir.filePath(QStringLiteral("services"));
        QDir().mkpath(services);
        for (auto it = m_activatable.cbegin(); it != m_activatable.cend(); ++it) {
            QFile service(services + QLatin1Char('/') + it.key() + QStringLiteral(".service"));
            if (!service.open(QIODevice::WriteOnly))
                return false;
            service.write(QStringLiteral("[D-BUS Service]\nName=%1\nExec=%2\n").arg(it.key(), it.value()).toUtf8());
        }
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <servicedir>%2</servicedir>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(socket, services)
                       .toUtf8());
        file.close();
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The bus ends with the test, even when the test crashes.
        m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--config-file=") + config});
        if (!m_daemon.waitForStarted())
            return false;
        m_address = QStringLiteral("unix:path=") + socket;
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            if (QFile::exists(socket)) {
                m_connection = QDBusConnection::connectToBus(m_address, m_address);
                if (m_connection.isConnected())
                    return true;
                QDBusConnection::disconnectFromBus(m_address);
            }
            QThread::msleep(20);
        }
        return false;
    }

    void stop()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        QDBusConnection::disconnectFromBus(m_address);
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    // A service the bus starts on the first call to name (D-Bus activation), before start().
    void addActivatable(const QString &name, const QString &program) { m_activatable.insert(name, program); }

    QString address() const { return m_address; }
    // The test's own connection to the bus, for the stand-ins it serves.
    QDBusConnection connection() const { return m_connection; }

private:
    // A name of its own: the application's name may hold a space, which a bus address
    // would need escaped.
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/korvessa-bus-XXXXXX")};
    QProcess m_daemon;
    QMap<QString, QString> m_activatable;
    QString m_address;
    QDBusConnection m_connection{QString()};
};
