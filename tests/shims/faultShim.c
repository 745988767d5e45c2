/* Faults that a test cannot make with files alone, put into a child process with
 * LD_PRELOAD and chosen by its environment:
 *   VARNOTTE_SHIM_STDOUT_BYTES=N  standard output takes N bytes, then every write
 *                                 fails with ENOSPC (a disk that fills up)
 *   VARNOTTE_SHIM_NO_TMPFILE=1    open(O_TMPFILE) fails with EOPNOTSUPP (a file
 *                                 system without nameless files)
 *   VARNOTTE_SHIM_EIO_NAME=PATH   reads from a file whose path is PATH or ends with
 *                                 "/PATH" fail with EIO (a failing disk) once
 *   VARNOTTE_SHIM_EIO_AFTER=N     N bytes (default 0) of it have been read
 * Everything else passes through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* ---- a full disk on standard output ---- */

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

/* ---- reads of one file that fail ---- */

enum { TrackedFds = 4096 };
/* For each descriptor of the failing file, 1 + the bytes read from it so far; 0 for others. */
static _Atomic long readSoFar[TrackedFds];

static int IsFailingFile(const char* path)
{
    const char* name = getenv("VARNOTTE_SHIM_EIO_NAME");
    if (!path || !name || !*name)
        return 0;
    const size_t p = strlen(path), n = strlen(name);
    if (p == n)
        return strcmp(path, name) == 0;
    return p > n && strcmp(path + p - n, name) == 0 && path[p - n - 1] == '/';
}

static int Track(int fd, const char* path)
{
    if (fd >= 0 && fd < TrackedFds)
        readSoFar[fd] = IsFailingFile(path) ? 1 : 0;
    return fd;
}

/* Whether a read of fd must fail. */
static int MustFail(int fd)
{
    if (fd < 0 || fd >= TrackedFds || readSoFar[fd] == 0)
        return 0;
    const char* after = getenv("VARNOTTE_SHIM_EIO_AFTER");
    return readSoFar[fd] - 1 >= (after ? atol(after) : 0);
}

static ssize_t Counted(int fd, ssize_t n)
{
    if (n > 0 && fd >= 0 && fd < TrackedFds && readSoFar[fd] > 0)
        readSoFar[fd] += n;
    return n;
}

#define FAIL_WITH_EIO_WHEN_MUST(fd)                                                                                  \
    do {                                                                                                             \
        if (MustFail(fd)) {                                                                                          \
            errno = EIO;                                                                                             \
            return -1;                                                                                               \
        }                                                                                                            \
    } while (0)

ssize_t read(int fd, void* buf, size_t count)
{
    FAIL_WITH_EIO_WHEN_MUST(fd);
    static ssize_t (*real)(int, void*, size_t);
    if (!real)
        real = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    return Counted(fd, real(fd, buf, count));
}

ssize_t __read_chk(int fd, void* buf, size_t count, size_t size)
{
    FAIL_WITH_EIO_WHEN_MUST(fd);
    static ssize_t (*real)(int, void*, size_t, size_t);
    if (!real)
        real = (ssize_t(*)(int, void*, size_t, size_t))dlsym(RTLD_NEXT, "__read_chk");
    return Counted(fd, real(fd, buf, count, size));
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset)
{
    FAIL_WITH_EIO_WHEN_MUST(fd);
    static ssize_t (*real)(int, void*, size_t, off_t);
    if (!real)
        real = (ssize_t(*)(int, void*, size_t, off_t))dlsym(RTLD_NEXT, "pread");
    return Counted(fd, real(fd, buf, count, offset));
}

int close(int fd)
{
    static int (*real)(int);
    if (!real)
        real = (int (*)(int))dlsym(RTLD_NEXT, "close");
    if (fd >= 0 && fd < TrackedFds)
        readSoFar[fd] = 0;
    return real(fd);
}

/* ---- opening: no nameless files, and which descriptors belong to the failing file ---- */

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

static int OpenAt(const char* realName, int dir, const char* path, int flags, mode_t mode)
{
    if (RefusesTmpfile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, realName);
    return Track(real(dir, path, flags, mode), path);
}

static int Open(const char* realName, const char* path, int flags, mode_t mode)
{
    if (RefusesTmpfile(flags)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, realName);
    return Track(real(path, flags, mode), path);
}

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    MODE_OF(flags, mode);
    return Open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...)
{
    mode_t mode = 0;
    MODE_OF(flags, mode);
    return Open("open64", path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...)
{
    mode_t mode = 0;
    MODE_OF(flags, mode);
    return OpenAt("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...)
{
    mode_t mode = 0;
    MODE_OF(flags, mode);
    return OpenAt("openat64", dir, path, flags, mode);
}
