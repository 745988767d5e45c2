#include "outputFile.h"

#include "filePaths.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view TempMark = ".~varnotte-";

// The temporary names in hand, so that a process ending on a signal can remove them.
// A name is entered before the file is made and leaves after it is renamed or removed.
struct TempRegistry {
    std::mutex mutex;
    std::set<std::string> names;
};

TempRegistry& Registry()
{
    static TempRegistry registry;
    return registry;
}

void EnterName(const std::string& name)
{
    std::lock_guard lock(Registry().mutex);
    Registry().names.insert(name);
}

void LeaveName(const std::string& name)
{
    std::lock_guard lock(Registry().mutex);
    Registry().names.erase(name);
}

std::string TempNameBeside(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    return path + std::string(TempMark) + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::string FolderOf(const std::string& path)
{
    const auto cut = path.rfind(PathDelimiter);
    if (cut == std::string::npos)
        return ".";
    return cut == 0 ? std::string(1, PathDelimiter) : path.substr(0, cut);
}

[[noreturn]] void RaiseFileError(const char* what, const std::string& path, int err)
{
    throw std::runtime_error(std::string("Datei \"") + path + "\" " + what + ". " + SystemReason(err));
}

constexpr const char* CannotCreate = "kann nicht erstellt werden";
constexpr const char* CannotWrite = "kann nicht geschrieben werden";

// A file made nameless can only be given a name through /proc; without it the
// temporary name is the way.
bool CanLinkNamelessFiles()
{
    static const bool can = ::access("/proc/self/fd", X_OK) == 0;
    return can;
}

void SyncFolderOf(const std::string& path)
{
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        RaiseFileError(CannotWrite, path, errno);
    const int rc = ::fsync(dir);
    const int err = errno;
    ::close(dir);
    if (rc != 0)
        RaiseFileError(CannotWrite, path, err);
}

} // namespace

TOutputFile::TOutputFile(const std::string& path, mode_t mode, bool sync, bool nameless) : path_(path), sync_(sync)
{
    if (nameless && CanLinkNamelessFiles()) {
        fd_ = ::open(FolderOf(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ >= 0) {
            anonymous_ = true;
            return;
        }
        // Anything but a file system without nameless files is a real failure.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            RaiseFileError(CannotCreate, path, errno);
    }
    tempPath_ = TempNameBeside(path);
    EnterName(tempPath_);
    fd_ = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd_ < 0) {
        const int err = errno;
        LeaveName(tempPath_);
        tempPath_.clear();
        RaiseFileError(CannotCreate, path, err);
    }
}

TOutputFile::~TOutputFile() { Discard(); }

void TOutputFile::Discard()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        LeaveName(tempPath_);
        tempPath_.clear();
    }
}

namespace {
// What is gathered before a write: a small output goes out in one piece.
constexpr size_t GatherBytes = 64 * 1024;
} // namespace

void TOutputFile::Write(std::string_view bytes)
{
    written_ += bytes.size();
    if (pending_.size() + bytes.size() > GatherBytes)
        Flush();
    if (bytes.size() >= GatherBytes)
        WriteOut(bytes);
    else
        pending_ += bytes;
}

void TOutputFile::Flush()
{
    WriteOut(pending_);
    pending_.clear();
}

void TOutputFile::WriteOut(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseFileError(CannotWrite, path_, errno);
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
}

void TOutputFile::Commit(const struct timespec* times)
{
    Flush();
    if (times && ::futimens(fd_, times) != 0) {
        const std::string reason = SystemReason(errno);
        throw std::runtime_error("Zeitstempel von \"" + path_ + "\" kann nicht gesetzt werden. " + reason);
    }
    if (sync_ && ::fsync(fd_) != 0)
        RaiseFileError(CannotWrite, path_, errno);
    if (anonymous_)
        LinkIntoPlace();
    else
        RenameIntoPlace();
    if (sync_)
        SyncFolderOf(path_);
}

void TOutputFile::LinkIntoPlace()
{
    const std::string self = std::string("/proc/self/fd/") + std::to_string(fd_);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno != EEXIST)
            RaiseFileError(CannotCreate, path_, errno);
        // A link never replaces: the old file goes by a rename from a temporary name.
        tempPath_ = TempNameBeside(path_);
        EnterName(tempPath_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tempPath_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int err = errno;
            LeaveName(tempPath_);
            tempPath_.clear();
            RaiseFileError(CannotCreate, path_, err);
        }
        RenameIntoPlace();
        return;
    }
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) {
        // A late write error: the name just made must not hold what may be incomplete.
        const int err = errno;
        ::unlink(path_.c_str());
        RaiseFileError(CannotWrite, path_, err);
    }
}

void TOutputFile::RenameIntoPlace()
{
    const int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0)
        RaiseFileError(CannotWrite, path_, errno); // the destructor removes the name
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0)
        RaiseFileError(CannotCreate, path_, errno);
    LeaveName(tempPath_);
    tempPath_.clear();
}

mode_t PermissionBits(const std::string& path)
{
    struct stat st{};
    return PermissionBits(::stat(path.c_str(), &st) == 0 ? &st : nullptr);
}

mode_t PermissionBits(const struct stat* st)
{
    return st ? st->st_mode & 0777 : 0666;
}

bool IsTemporaryOutputName(std::string_view name)
{
    const auto at = name.rfind(TempMark);
    if (at == std::string_view::npos)
        return false;
    // <pid>-<counter>
    const std::string_view tail = name.substr(at + TempMark.size());
    const auto dash = tail.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == tail.size())
        return false;
    for (size_t i = 0; i < tail.size(); ++i)
        if (i != dash && (tail[i] < '0' || tail[i] > '9'))
            return false;
    return true;
}

void RemoveTemporaryFilesForExit()
{
    // Never unlocked: no name is made any more, and the process ends.
    Registry().mutex.lock();
    for (const std::string& name : Registry().names)
        ::unlink(name.c_str());
}

void CreateDirectoryIfMissing(const std::string& path)
{
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return;
    if (::mkdir(path.c_str(), 0777) == 0)
        return;
    const int err = errno;
    if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return; // made meanwhile by another thread
    throw std::runtime_error(std::string("Verzeichnis \"") + path + "\" kann nicht erstellt werden. " + SystemReason(err));
}
