/*
 * Starts an app outside the VPN through a helper program and waits for the helper's verdict.
 * launchOutsideVpn() gives the helper the write end of a pipe, and StatusReader collects what
 * comes out of the other until it is closed or the time limit passes. A pipe closed without text
 * means success and returns no value; otherwise the result is a message for the user.
 */
#include "vpn/outside_vpn_launch.h"

#include "base/my_localization.h"
#include "vpn/outside_vpn_apps.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <unistd.h>

Q_DECLARE_LOGGING_CATEGORY(lcOutside)

namespace {

// Beyond korvessa-vpn-exclude's own limit for the service's answer (10 s).
constexpr int kStatusLimitMs = 15000;

// Reads what korvessa-vpn-exclude writes on its status descriptor until it closes it.
class StatusReader : public QObject {
    Q_OBJECT
public:
    // Takes over fd and closes it in the destructor. It must be non-blocking, as readSome() reads
    // on until nothing is left.
    explicit StatusReader(int fd) : m_fd(fd), m_notifier(fd, QSocketNotifier::Read)
    {
        connect(&m_notifier, &QSocketNotifier::activated, this, &StatusReader::readSome);
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, [this] { end(false); });
        m_limit.start(kStatusLimitMs);
    }
    ~StatusReader() override { ::close(m_fd); }

    bool closed = false; // the other end closed it (as opposed to the limit passing)
    QByteArray text;

signals:
    void finished();

private:
    void readSome()
    {
        char chunk[1024];
        for (;;) {
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n > 0) {
                // Text stops growing once it holds 4096 bytes, so at most 4095 + 1024 = 5119 are
                // kept; the rest is read and dropped to keep the pipe empty.
                if (text.size() < 4096)
                    text.append(chunk, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n == 0)
                end(true);
            return; // EAGAIN: more later
        }
    }
    void end(bool eof)
    {
        if (m_ended)
            return;
        m_ended = true;
        closed = eof;
        // At its end a pipe stays readable, so the notifier would fire again and again. The result
        // is set before finished() because the waiting coroutine reads it on waking.
        m_notifier.setEnabled(false);
        m_limit.stop();
        emit finished();
    }

    int m_fd;
    QSocketNotifier m_notifier;
    QTimer m_limit;
    bool m_ended = false;
};

} // namespace

QString excludeCommandPath()
{
    const QString dir = QCoreApplication::applicationDirPath();
    // From /usr/lib/client the second candidate is /usr/bin/korvessa-vpn-exclude.
    for (const QString &candidate :
         {dir + QStringLiteral("/korvessa-vpn-exclude"), QDir::cleanPath(dir + QStringLiteral("/../../bin/korvessa-vpn-exclude"))})
        if (QFileInfo(candidate).isExecutable())
            return candidate;
    return {};
}

QCoro::Task<std::optional<QString>> launchOutsideVpn(QString appId)
{
    const std::optional<AppCommand> command = commandOfApp(appId);
    if (!command)
        co_return translate(QStringLiteral("Its desktop entry has no command that can be run."));
    const QString helper = excludeCommandPath();
    if (helper.isEmpty())
        co_return translate(QStringLiteral("korvessa-vpn-exclude is not installed beside Korvessa VPN."));

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        co_return translate(QStringLiteral("Something went wrong. Please try again later"));
    // The helper's end, inherited: every descriptor of the client is closed on exec but
    // this copy, made for the start and closed right after it.
    const int childEnd = ::fcntl(fds[1], F_DUPFD, 3);
    ::close(fds[1]);
    // The write end is already closed here, so only the read end is left to close.
    if (childEnd < 0) {
        ::close(fds[0]);
        co_return translate(QStringLiteral("Something went wrong. Please try again later"));
    }
    QPointer<StatusReader> reader = new StatusReader(fds[0]);
    // With childEnd 7 the helper gets --status-fd 7, then the app's program and its arguments.
    const QStringList arguments = QStringList{QStringLiteral("--status-fd"), QString::number(childEnd)} + command->arguments;
    qint64 pid = 0;
    // The client's copy has to be closed after this, started or not: while it is open the pipe
    // never ends, and each wait would run to the limit.
    const bool started = QProcess::startDetached(helper, arguments, command->folder, &pid);
    ::close(childEnd);
    if (!started) {
        delete reader;
        co_return translate(QStringLiteral("korvessa-vpn-exclude could not be started."));
    }
    qCDebug(lcOutside) << "starting" << appId << "outside the VPN: pid" << pid;

    // The notifier and the timer fire only from the event loop, so finished() cannot come before
    // this wait begins.
    auto finishing = qCoro(reader.data(), &StatusReader::finished);
    co_await finishing;
    if (!reader)
        co_return std::nullopt;
    const bool closed = reader->closed;
    const QString text = QString::fromUtf8(reader->text).trimmed();
    // Not deleted directly, since the coroutine can be woken from within the reader's own emit in
    // end().
    reader->deleteLater();
    if (!closed)
        co_return translate(QStringLiteral("The tunnel service did not answer in time."));
    if (!text.isEmpty())
        co_return text;
    co_return std::nullopt;
}

#include "outside_vpn_launch.moc"
