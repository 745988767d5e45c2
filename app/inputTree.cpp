#include "inputTree.h"

#include "directoryListing.h"
#include "fileDescriptor.h"
#include "filePaths.h"
#include "inputFiles.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <utility>

namespace {

// Folders of the walk held open at once; the ones further up are taken again through
// ".." when the walk returns to them, so a deep tree needs no more descriptors.
constexpr size_t MaxOpenFolders = 32;

using Identity = std::pair<dev_t, ino_t>;

struct Level {
    TFileDescriptor fd; // closed for folders far up the walk
    Identity identity{};
    std::string path; // with its trailing delimiter
    std::vector<std::string> subfolders;
    size_t next = 0; // the next subfolder to enter
};

class Walk {
public:
    Walk(const std::string& directory, bool wholeTree) : wholeTree_(wholeTree)
    {
        TFileDescriptor top(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!top.IsOpen())
            throw std::system_error(errno, std::generic_category(), directory);
        Level level;
        level.path = WithTrailingDelimiter(directory);
        listing_.topLength = level.path.size();
        level.fd = std::move(top);
        if (!Enter(level)) // raises for the top folder
            return;
        levels_.push_back(std::move(level));
    }

    TreeListing Take()
    {
        while (!levels_.empty()) {
            Level& level = levels_.back();
            if (level.next == level.subfolders.size()) {
                Leave();
                continue;
            }
            const std::string& name = level.subfolders[level.next++];
            Level sub;
            sub.path = level.path + name + PathDelimiter;
            // Never through a link: one that took a folder's place since the listing is
            // left, like the links the listing showed.
            sub.fd = TFileDescriptor(
                ::openat(level.fd.Get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!sub.fd.IsOpen()) {
                if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT)
                    Unreadable(sub.path, errno);
                continue;
            }
            try {
                if (!Enter(sub))
                    continue;
            } catch (const std::system_error& e) {
                Unreadable(sub.path, e.code().value());
                continue;
            }
            levels_.push_back(std::move(sub));
            CloseFarFolders();
        }
        return std::move(listing_);
    }

private:
    const bool wholeTree_;
    TreeListing listing_;
    std::vector<Level> levels_;
    std::set<Identity> entered_;
    size_t firstOpen_ = 0;       // levels below this index have their folder closed
    bool lostTheWayUp_ = false; // a folder taken again through ".." was not the one left

    // Lists a folder: its files go to the listing, its subfolders to the level. False
    // when the folder was entered before.
    bool Enter(Level& level)
    {
        struct stat st{};
        if (::fstat(level.fd.Get(), &st) != 0)
            throw std::system_error(errno, std::generic_category(), level.path);
        level.identity = {st.st_dev, st.st_ino};
        if (!entered_.insert(level.identity).second)
            return false;
        for (DirectoryEntry& e : ListDirectoryAt(level.fd.Get(), level.path)) {
            if (IsDirectoryInput(e))
                listing_.files.push_back(level.path + e.name);
            else if (wholeTree_ && e.kind == EntryKind::Folder && !e.link)
                level.subfolders.push_back(std::move(e.name));
        }
        return true;
    }

    void CloseFarFolders()
    {
        if (levels_.size() - firstOpen_ > MaxOpenFolders)
            levels_[firstOpen_++].fd.Reset();
    }

    // Back from the deepest folder to its parent, which is taken again if it was closed.
    void Leave()
    {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        if (levels_.empty() || levels_.size() - 1 >= firstOpen_)
            return;
        Level& parent = levels_.back();
        firstOpen_ = levels_.size() - 1;
        if (!lostTheWayUp_) {
            parent.fd = TFileDescriptor(::openat(done.fd.Get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat st{};
            lostTheWayUp_ = !parent.fd.IsOpen() || ::fstat(parent.fd.Get(), &st) != 0 ||
                            Identity{st.st_dev, st.st_ino} != parent.identity;
        }
        if (lostTheWayUp_) {
            // The tree was moved while it was walked: what is left up there is said, not guessed.
            for (; parent.next < parent.subfolders.size(); ++parent.next)
                listing_.unreadable.push_back(
                    {parent.path + parent.subfolders[parent.next], "the folder was moved while its tree was walked"});
        }
    }

    void Unreadable(const std::string& path, int err)
    {
        std::string shown = path;
        if (shown.size() > 1)
            shown.pop_back(); // without its trailing delimiter
        listing_.unreadable.push_back({std::move(shown), SystemReason(err)});
    }
};

} // namespace

TreeListing DirectoryTree(const std::string& directory, bool wholeTree)
{
    return Walk(directory, wholeTree).Take();
}
