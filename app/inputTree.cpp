#include "inputTree.h"

#include "directoryListing.h"

#include <cerrno>
#include <dirent.h>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace {

struct Walk {
    TreeListing listing;
    std::set<std::pair<dev_t, ino_t>> entered;

    void Folder(const std::string& folder, const std::string& relative)
    {
        struct stat st{};
        if (::stat(folder.c_str(), &st) != 0 || !entered.insert({st.st_dev, st.st_ino}).second)
            return;
        // ListDirectory gives an empty listing for a folder it cannot read: say so.
        if (DIR* d = ::opendir(folder.c_str())) {
            ::closedir(d);
        } else {
            listing.unreadable.push_back(folder);
            return;
        }
        for (const TSearchRec& e : ListDirectory(folder, "*.*", faAnyFile & ~faDirectory))
            listing.files.push_back({folder + e.Name, relative + e.Name});
        for (const TSearchRec& e : ListDirectory(folder, "*.*", faAnyFile)) {
            if ((e.Attr & faDirectory) == 0)
                continue;
            const std::string sub = folder + e.Name;
            struct stat link{};
            if (::lstat(sub.c_str(), &link) != 0 || S_ISLNK(link.st_mode))
                continue; // a link to a folder is not followed
            Folder(sub + "/", relative + e.Name + "/");
        }
    }
};

} // namespace

TreeListing DirectoryTree(const std::string& directory)
{
    Walk walk;
    walk.Folder(!directory.empty() && directory.back() == '/' ? directory : directory + "/", "");
    return std::move(walk.listing);
}
