#include "directoryListing.h"

#include "fileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

[[noreturn]] void RaiseListingError(int err, const std::string& folderName)
{
    throw std::system_error(err, std::generic_category(), folderName);
}

std::chrono::system_clock::time_point TimeOf(const struct timespec& t)
{
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

} // namespace

std::vector<DirectoryEntry> ListDirectoryAt(int folderFd, const std::string& folderName)
{
    // A listing of its own: reading moves the descriptor's position, and the caller
    // keeps using its descriptor for the entries.
    TFileDescriptor own(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!own.IsOpen())
        RaiseListingError(errno, folderName);
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own.Get()));
    if (!dir)
        RaiseListingError(errno, folderName);
    own.Release(); // the stream owns it now
    const int fd = ::dirfd(dir.get());
    std::vector<DirectoryEntry> entries;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) {
            if (errno != 0)
                RaiseListingError(errno, folderName);
            break;
        }
        const std::string_view name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat self{};
        if (::fstatat(fd, e->d_name, &self, AT_SYMLINK_NOFOLLOW) != 0) {
            // A folder whose entries may be named but not looked at cannot be walked.
            if (errno == EACCES)
                RaiseListingError(errno, folderName);
            continue; // gone meanwhile
        }
        const bool link = S_ISLNK(self.st_mode);
        struct stat st = self;
        if (link && ::fstatat(fd, e->d_name, &st, 0) != 0)
            continue; // a link that leads nowhere, or out of reach, is no entry to list
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            continue;
        DirectoryEntry entry;
        entry.name = name;
        entry.kind = S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::File;
        entry.link = link;
        entry.size = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
        entry.time = TimeOf(st.st_mtim);
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
    return entries;
}

std::vector<DirectoryEntry> ListDirectory(const std::string& folder)
{
    const TFileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.IsOpen())
        RaiseListingError(errno, folder);
    return ListDirectoryAt(fd.Get(), folder);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t FileSizeOf(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}
