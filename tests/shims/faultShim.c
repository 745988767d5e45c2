/* Faults that a test cannot make with files alone, put into a child process with
 * LD_PRELOAD and chosen by its environment:
 *   VARNOTTE_SHIM_STDOUT_BYTES=N  standard output takes N bytes, then every write
 *                                 fails with ENOSPC (a disk that fills up)
 *   VARNOTTE_SHIM_NO_TMPFILE=1    open(O_TMPFILE) fails with EOPNOTSUPP (a file
 *                                 system without nameless files) */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

static long long StdoutLeft(void)
{
    static long long left = -2; /* -2: not read yet, -1: no limit */
    if (left == -2) {
        const char* limit = getenv("VARNOTTE_SHIM_STDOUT_BYTES");
        left = limit ? atoll(limit) : -1;
    }
    return left;
}

ssize_t write(int fd, const void* data, size_t size)
{
    static ssize_t (*real)(int, const void*, size_t);
    if (!real)
        real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
    if (fd == STDOUT_FILENO && StdoutLeft() >= 0) {
        static long long used;
        const long long left = StdoutLeft() - used;
        if (left <= 0) {
            errno = ENOSPC;
            return -1;
        }
        if ((long long)size > left)
            size = (size_t)left;
        const ssize_t n = real(fd, data, size);
        if (n > 0)
            used += n;
        return n;
    }
    return real(fd, data, size);
}

static int RefusesTmpfile(int flags)
{
    static int refuse = -1;
    if (refuse < 0)
        refuse = getenv("VARNOTTE_SHIM_NO_TMPFILE") != NULL;
    return refuse && (flags & O_TMPFILE) == O_TMPFILE;
}

#define MODE_OF(flags, mode)                                                                                         \
    do {                                                                                                             \
        if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) {                                                 \
            va_list args;                                                                                            \
            va_start(args, flags);                                                                                   \
            mode = va_arg(args, mode_t);                                                                             \
            va_end(args);                                                                                            \
        }                                                                                                            \
    } while (0)

int open(const char* path, int flags, ...)
{
    static int (*real)(const char*, int, ...);
    if (!real)
        real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    mode_t mode = 0;
    MODE_OF(flags, mode);
    if (RefusesTmpfile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    MODE_OF(flags, mode);
    return open(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    static int (*real)(int, const char*, int, ...);
    if (!real)
        real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    mode_t mode = 0;
    MODE_OF(flags, mode);
    if (RefusesTmpfile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...)
{
    mode_t mode = 0;
    MODE_OF(flags, mode);
    return openat(dir, path, flags, mode);
}
