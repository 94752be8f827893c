// korvessa-vpn-exclude [--status-fd N] COMMAND [ARGS...]: runs COMMAND outside the VPN.
// It asks korvessa-tunneld to take this very process out (its children follow it), then
// becomes COMMAND, so that COMMAND's exit status is its own. When the service refuses or
// is not there, it says why and exits 1 without running COMMAND. With --status-fd, a
// starter that does not wait for COMMAND learns the outcome: the reason of a failure is
// also written to descriptor N, which closes with nothing written once COMMAND runs.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kLimitMs = 10000;
constexpr qsizetype kMaxLine = 64 * 1024;

// --status-fd's descriptor; -1 without it.
int g_statusFd = -1;

void tell(const std::string &why)
{
    std::fprintf(stderr, "korvessa-vpn-exclude: %s\n", why.c_str());
    for (size_t sent = 0; g_statusFd >= 0 && sent < why.size();) {
        const ssize_t n = ::write(g_statusFd, why.data() + sent, why.size() - sent);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += size_t(n);
    }
}

[[noreturn]] void fail(const std::string &why)
{
    tell(why);
    std::exit(1);
}

qint64 nowMs()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The service's answer to request 1, or why there is none.
QJsonObject ask(const char *path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof address.sun_path)
        fail(std::string("the socket path is too long: ") + path);
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
        fail(std::string("the tunnel service is not there (") + path + "): " + std::strerror(errno));
    const QByteArray request =
        QJsonDocument(QJsonObject{{QStringLiteral("id"), 1},
                                  {QStringLiteral("method"), QStringLiteral("exclude")},
                                  {QStringLiteral("args"), QJsonObject{{QStringLiteral("pid"), qint64(::getpid())}}}})
            .toJson(QJsonDocument::Compact)
        + '\n';
    for (qsizetype sent = 0; sent < request.size();) {
        const ssize_t n = ::send(fd, request.constData() + sent, size_t(request.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR)
            fail(std::string("the tunnel service could not be asked: ") + std::strerror(errno));
        sent += n > 0 ? n : 0;
    }
    // The service sends its stage first, and events may come before the answer.
    QByteArray buffer;
    const qint64 deadline = nowMs() + kLimitMs;
    for (;;) {
        for (qsizetype end; (end = buffer.indexOf('\n')) >= 0; buffer.remove(0, end + 1)) {
            const QJsonObject message = QJsonDocument::fromJson(buffer.left(end)).object();
            if (message.value(QStringLiteral("id")) == QJsonValue(1)) {
                ::close(fd);
                return message;
            }
        }
        if (buffer.size() > kMaxLine)
            fail("the tunnel service answered what cannot be read");
        pollfd waiting{fd, POLLIN, 0};
        const qint64 left = deadline - nowMs();
        if (left <= 0 || ::poll(&waiting, 1, int(left)) == 0)
            fail("the tunnel service did not answer in time");
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("the tunnel service hung up without an answer (is this user a member of the group korvessa-vpn?)");
        buffer.append(chunk, n);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 3 && std::strcmp(argv[1], "--status-fd") == 0) {
        char *end = nullptr;
        const long fd = std::strtol(argv[2], &end, 10);
        // Closed when COMMAND runs: its closing says that it did.
        if (*argv[2] == '\0' || *end != '\0' || fd < 0 || fd > 1 << 20 || ::fcntl(int(fd), F_SETFD, FD_CLOEXEC) != 0) {
            std::fprintf(stderr, "korvessa-vpn-exclude: --status-fd %s is not an open descriptor\n", argv[2]);
            return 1;
        }
        g_statusFd = int(fd);
        argc -= 2;
        argv += 2;
    }
    if (argc < 2 && g_statusFd >= 0)
        fail("no command to run");
    if (argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fprintf(argc < 2 ? stderr : stdout,
                     "Usage: korvessa-vpn-exclude [--status-fd N] COMMAND [ARGS...]\n"
                     "Runs COMMAND outside Korvessa VPN's tunnel.\n");
        return argc < 2 ? 1 : 0;
    }
    const char *socket = std::getenv("KORVESSA_TUNNEL_SOCKET");
    if (!socket || !*socket)
        socket = "/run/korvessa-vpn/tunneld.sock";
    const QJsonObject answer = ask(socket);
    if (answer.value(QStringLiteral("result")) != QJsonValue(true)) {
        const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
        const QString code = error.value(QStringLiteral("code")).toString();
        if (code == QLatin1String("not_implemented"))
            fail("this tunnel service cannot take apps out of the VPN (it is older than this command)");
        const QString message = error.value(QStringLiteral("message")).toString();
        fail(message.isEmpty() ? std::string("the tunnel service refused") : message.toStdString());
    }
    ::execvp(argv[1], argv + 1);
    const int error = errno;
    tell(std::string(argv[1]) + ": " + std::strerror(error));
    return error == ENOENT ? 127 : 126;
}
