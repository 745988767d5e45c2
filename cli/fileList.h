// --files-from: the paths of a list file, one a line or NUL-separated (as
// `find -print0` gives them).
#pragma once

#include <string>
#include <vector>

struct FileList {
    std::vector<std::string> paths;
    // Entries that name no path (an empty line), as "LIST:N: why": each is a failure.
    std::vector<std::string> problems;
};

// Reads the list at listPath ("-": standard input). With nulSeparated the entries end
// with NUL bytes and may hold newlines; else they are lines. A last entry without its
// separator counts too. Throws std::system_error (with the system's reason) when the
// list cannot be read.
FileList ReadFileList(const std::string& listPath, bool nulSeparated);
