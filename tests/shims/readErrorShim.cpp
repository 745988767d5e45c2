// Loaded with LD_PRELOAD into a program under test: reads from a file whose path ends
// with $VARNOTTE_EIO_NAME fail with EIO once $VARNOTTE_EIO_AFTER bytes (default 0) of it
// have been read, as they would from a failing disk. Everything else passes through.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr int TrackedFds = 4096;
// For each descriptor of the file, 1 + the bytes read from it so far; 0 for others.
std::atomic<long> readSoFar[TrackedFds];

bool IsTheFile(const char* path)
{
    const char* name = std::getenv("VARNOTTE_EIO_NAME");
    if (!path || !name || !*name)
        return false;
    const std::string_view p(path), n(name);
    return p == n || (p.size() > n.size() && p.ends_with(n) && p[p.size() - n.size() - 1] == '/');
}

int Track(int fd, const char* path)
{
    if (fd >= 0 && fd < TrackedFds)
        readSoFar[fd] = IsTheFile(path) ? 1 : 0;
    return fd;
}

template <typename F>
F Next(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t ModeOf(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// Whether the read must fail; else lets it through and counts what it read.
bool MustFail(int fd)
{
    if (fd < 0 || fd >= TrackedFds || readSoFar[fd] == 0)
        return false;
    const char* after = std::getenv("VARNOTTE_EIO_AFTER");
    return readSoFar[fd] - 1 >= (after ? std::atol(after) : 0);
}

ssize_t Counted(int fd, ssize_t n)
{
    if (n > 0 && fd >= 0 && fd < TrackedFds && readSoFar[fd] > 0)
        readSoFar[fd] += n;
    return n;
}

} // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Track(Next<int (*)(const char*, int, ...)>("open")(path, flags, mode), path);
}

int open64(const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Track(Next<int (*)(const char*, int, ...)>("open64")(path, flags, mode), path);
}

int openat(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Track(Next<int (*)(int, const char*, int, ...)>("openat")(dir, path, flags, mode), path);
}

int openat64(int dir, const char* path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = ModeOf(flags, args);
    va_end(args);
    return Track(Next<int (*)(int, const char*, int, ...)>("openat64")(dir, path, flags, mode), path);
}

int close(int fd)
{
    if (fd >= 0 && fd < TrackedFds)
        readSoFar[fd] = 0;
    return Next<int (*)(int)>("close")(fd);
}

ssize_t read(int fd, void* buf, size_t count)
{
    if (MustFail(fd)) {
        errno = EIO;
        return -1;
    }
    return Counted(fd, Next<ssize_t (*)(int, void*, size_t)>("read")(fd, buf, count));
}

ssize_t __read_chk(int fd, void* buf, size_t count, size_t size)
{
    if (MustFail(fd)) {
        errno = EIO;
        return -1;
    }
    return Counted(fd, Next<ssize_t (*)(int, void*, size_t, size_t)>("__read_chk")(fd, buf, count, size));
}

ssize_t pread(int fd, void* buf, size_t count, off_t offset)
{
    if (MustFail(fd)) {
        errno = EIO;
        return -1;
    }
    return Counted(fd, Next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buf, count, offset));
}

} // extern "C"
