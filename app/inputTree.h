// --recursive: the files of a directory's whole tree.
#pragma once

#include <string>
#include <vector>

struct TreeFile {
    std::string path;     // in the style the top folder was typed in: "pics/sub/a.jpg"
    std::string relative; // below the top folder: "sub/a.jpg"
};

struct TreeListing {
    std::vector<TreeFile> files;
    std::vector<std::string> unreadable; // subfolders that could not be listed
};

// Every file of the tree below directory, as a directory run takes a folder's files
// (entries that are not folders, in name order), folder by folder: a folder's own
// files first, then its subfolders in name order. Subfolders reached through symbolic
// links are not entered, and no real folder is entered twice, so no loop can occur.
// The whole listing is taken before it is returned.
TreeListing DirectoryTree(const std::string& directory);
