/*
 * Writes a neighbouring file and renames it over the target only after every byte and the close
 * have succeeded.
 */
#include "tunneld/runtime_file.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tunneld {

bool writeRuntimeFile(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray beside = target + ".new";
    const int fd = ::open(beside.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return false;
    // Root's alone, whatever the umask, and whatever a file left there had.
    bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    // A write may take fewer bytes than offered: of 10 bytes with 4 taken, the next round offers
    // the remaining 6.
    for (qsizetype done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        written = n > 0;
        done += n > 0 ? n : 0;
    }
    // close stands first so that it also runs after a failed write.
    written = ::close(fd) == 0 && written;
    if (!written || ::rename(beside.constData(), target.constData()) != 0) {
        ::unlink(beside.constData());
        return false;
    }
    return true;
}

} // namespace tunneld
