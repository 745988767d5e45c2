#include "inputTree.h"

#include "directoryListing.h"
#include "filePaths.h"
#include "inputFiles.h"

#include <set>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace {

struct Walk {
    bool wholeTree = false;
    TreeListing listing;
    std::set<std::pair<dev_t, ino_t>> entered;

    void Folder(const std::string& folder, const std::string& relative)
    {
        struct stat st{};
        if (::stat(folder.c_str(), &st) == 0 && !entered.insert({st.st_dev, st.st_ino}).second)
            return;
        const std::string prefix = WithTrailingDelimiter(folder);
        // One listing gives the files and, for the whole tree, the subfolders.
        const std::vector<TSearchRec> entries = ListFolder(folder, wholeTree ? faAnyFile : faAnyFile & ~faDirectory);
        for (std::string& file : InputsAmong(folder, entries)) {
            std::string below = relative + file.substr(prefix.size());
            listing.files.push_back({std::move(file), std::move(below)});
        }
        if (!wholeTree)
            return;
        for (const TSearchRec& e : entries) {
            if ((e.Attr & faDirectory) == 0)
                continue;
            const std::string sub = prefix + e.Name;
            struct stat link{};
            if (::lstat(sub.c_str(), &link) != 0 || S_ISLNK(link.st_mode))
                continue; // a link to a folder is not followed
            try {
                Folder(sub, relative + e.Name + PathDelimiter);
            } catch (const std::system_error& error) {
                listing.unreadable.push_back({sub, SystemReason(error.code().value())});
            }
        }
    }
};

} // namespace

TreeListing DirectoryTree(const std::string& directory, bool wholeTree)
{
    Walk walk;
    walk.wholeTree = wholeTree;
    walk.Folder(directory, "");
    return std::move(walk.listing);
}
