// The files of a directory, or of its whole tree (--recursive), for outputs that
// mirror the tree.
#pragma once

#include <string>
#include <vector>

struct UnreadableFolder {
    std::string path;
    std::string reason; // the system's
};

struct TreeListing {
    // In the style the top folder was typed in: "pics/sub/a.jpg". Each begins with the
    // top folder and one delimiter ("pics/"), topLength bytes; the rest is the file's
    // path below the top folder ("sub/a.jpg").
    std::vector<std::string> files;
    size_t topLength = 0;
    std::vector<UnreadableFolder> unreadable; // subfolders that could not be listed
};

// The files of directory as a directory run takes them (DirectoryInputs), and with
// wholeTree those of every folder below it too, folder by folder: a folder's own files
// first, then its subfolders in name order. The walk goes from folder to subfolder by
// descriptor, so a tree deeper than the longest path the system takes is walked all
// the same. Subfolders reached through symbolic links are not entered, and no real
// folder is entered twice, so no loop can occur. The whole listing is taken before it
// is returned. Raises std::system_error when the top folder cannot be read; a
// subfolder that cannot be read is in unreadable.
TreeListing DirectoryTree(const std::string& directory, bool wholeTree);
