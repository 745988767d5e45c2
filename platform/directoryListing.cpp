#include "directoryListing.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

bool MatchesMask(const std::string& name, const std::string& mask)
{
    if (mask == "*" || mask == "*.*") // the desktop's "every name", dot or not
        return true;
    return ::fnmatch(mask.c_str(), name.c_str(), 0) == 0;
}

// The attribute mapping of directoryListing.h; false for entries that are never listed.
bool MapAttributes(const std::string& name, const struct stat& st, uint32_t& attr)
{
    attr = 0;
    if (S_ISDIR(st.st_mode)) {
        attr |= faDirectory;
    } else if (S_ISREG(st.st_mode)) {
        attr |= faArchive;
        if ((st.st_mode & S_IWUSR) == 0)
            attr |= faReadOnly;
    } else {
        return false;
    }
    if (!name.empty() && name[0] == '.')
        attr |= faHidden;
    return true;
}

} // namespace

std::vector<TSearchRec> ListDirectory(const std::string& directory, const std::string& mask, uint32_t attrMask,
                                      std::error_code* error)
{
    std::vector<TSearchRec> entries;
    const auto fail = [&](int err) {
        if (error)
            *error = std::error_code(err, std::generic_category());
        return std::vector<TSearchRec>{};
    };
    if (error)
        error->clear();
    std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.empty() ? "." : directory.c_str()));
    if (!dir)
        return fail(errno);
    const int fd = ::dirfd(dir.get());
    constexpr uint32_t special = faHidden | faSysFile | faVolumeID | faDirectory;
    const uint32_t excluded = special & ~attrMask;
    for (;;) {
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e) {
            if (errno != 0)
                return fail(errno);
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == ".." || !MatchesMask(name, mask))
            continue;
        struct stat st{};
        if (::fstatat(fd, e->d_name, &st, 0) != 0) { // follows links
            // A folder whose entries may be named but not looked at cannot be walked;
            // a link that leads nowhere (or out of reach) is no entry to list.
            const int err = errno;
            struct stat self{};
            if (err == EACCES && ::fstatat(fd, e->d_name, &self, AT_SYMLINK_NOFOLLOW) != 0)
                return fail(err);
            continue;
        }
        TSearchRec rec;
        if (!MapAttributes(name, st, rec.Attr) || (rec.Attr & excluded) != 0)
            continue;
        rec.Name = name;
        rec.Size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
        rec.Time = static_cast<int64_t>(st.st_mtime);
        entries.push_back(std::move(rec));
    }
    std::sort(entries.begin(), entries.end(), [](const TSearchRec& a, const TSearchRec& b) { return a.Name < b.Name; });
    return entries;
}

bool DirectoryExists(const std::string& path)
{
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path)
{
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

uint64_t FileSizeOf(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}
