// --files-from: the paths of a list file, one a line or NUL-separated (as
// `find -print0` gives them), read as they are used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One item of a list: a path, or why entries of the list name no path.
struct FileListItem {
    std::string path;    // empty for a problem
    std::string problem; // "LIST:N: why" (a run of empty lines is one: "LIST:N-M: ...")
};

// Reads a list ("-": standard input) piece by piece: what it holds in memory is one
// entry, never longer than the longest path the system takes, and a buffer. With
// nulSeparated the entries end with NUL bytes and may hold newlines; else they are
// lines. A last entry without its separator counts too. An empty entry, one longer
// than PATH_MAX and a line holding a NUL byte are problems; empty entries in a row
// are one problem.
class TFileListReader {
public:
    // Throws std::system_error (with the system's reason) when the list cannot be opened.
    TFileListReader(const std::string& listPath, bool nulSeparated);
    ~TFileListReader();
    TFileListReader(const TFileListReader&) = delete;
    TFileListReader& operator=(const TFileListReader&) = delete;

    // The next item; nothing at the end of the list. Throws std::system_error when
    // the list cannot be read.
    std::optional<FileListItem> Next();

private:
    int fd_ = -1;
    bool ownFd_ = false;
    std::string name_; // as problems name the list
    char separator_;
    std::vector<char> buffer_;
    size_t at_ = 0, end_ = 0; // the unread part of buffer_
    bool atEnd_ = false;      // no more bytes to read
    uint64_t number_ = 0;     // of the last entry taken
    uint64_t emptyFrom_ = 0, emptyTo_ = 0; // a run of empty entries not yet said
    std::optional<FileListItem> pending_;  // the item that ended such a run

    enum class Entry { Path, Empty, TooLong, HoldsNul, None };
    Entry TakeEntry(std::string& path);
    std::optional<FileListItem> Describe(Entry entry, std::string& path) const;
    bool Fill();
    std::string Where(uint64_t number) const;
};
