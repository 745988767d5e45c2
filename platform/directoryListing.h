// What a folder holds: its files and subfolders with their size and time.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

enum class EntryKind {
    File,   // a regular file, or a symbolic link to one
    Folder, // a directory, or a symbolic link to one
};

struct DirectoryEntry {
    std::string name; // without its folder
    EntryKind kind = EntryKind::File;
    bool link = false; // a symbolic link to what kind says
    uint64_t size = 0; // bytes of a file (of its target for a link); 0 for a folder
    std::chrono::system_clock::time_point time{}; // last modification
};

// The files and folders of a folder, in name order (byte-wise), taken in one go:
// entries made after the call are not in it. "." and ".." are left out, and so is
// what is neither a regular file nor a folder (FIFOs, sockets, devices, links that
// lead nowhere): nothing may hand those to the codec. Raises std::system_error with
// the system's reason when the folder cannot be read, or when its entries can be
// named but not looked at.
std::vector<DirectoryEntry> ListDirectory(const std::string& folder);
// The same for a folder open at folderFd, which stays open and where it was.
std::vector<DirectoryEntry> ListDirectoryAt(int folderFd, const std::string& folderName);

// Whether path names an existing directory (following links).
bool DirectoryExists(const std::string& path);
// The size in bytes of what path names (links followed); 0 when it cannot be learnt.
uint64_t FileSizeOf(const std::string& path);
