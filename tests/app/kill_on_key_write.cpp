// Preloaded into a client run of tst_keyring: the process is killed as it writes a
// 32-byte block to a regular file, which is how the data-protection key is written. It
// stands for a crash or a power cut at the worst moment.
#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

extern "C" ssize_t write(int fd, const void *buffer, size_t count)
{
    using Write = ssize_t (*)(int, const void *, size_t);
    static Write real = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    struct stat status {};
    if (count == 32 && fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        raise(SIGKILL);
    return real(fd, buffer, count);
}
