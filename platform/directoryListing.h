// Directory listing by mask with attribute filtering, entry size and time: the
// small part of a desktop file system's search that the batch run needs.
//
// Attribute mapping. This file system keeps no archive, hidden or system
// attribute, so the listing derives them here, and only here:
//   faDirectory  a directory, or a symbolic link to one
//   faArchive    every regular file, and every symbolic link to a regular file
//   faReadOnly   a regular file without its owner's write permission
//   faHidden     a name beginning with "."
//   faSysFile    never set
//   faVolumeID   never set
// Entries that are neither regular files nor directories (FIFOs, sockets, devices,
// links that lead nowhere) are never listed: nothing may hand them to the codec.
#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

enum : uint32_t {
    faReadOnly = 0x01,
    faHidden = 0x02,
    faSysFile = 0x04,
    faVolumeID = 0x08,
    faDirectory = 0x10,
    faArchive = 0x20,
    faAnyFile = 0x3F,
};

struct TSearchRec {
    std::string Name;     // the entry's full name, without its directory
    int64_t Size = 0;     // bytes (0 for a directory)
    int64_t Time = 0;     // last modification, seconds since 1970-01-01 UTC
    uint32_t Attr = 0;    // fa* bits as mapped above
};

// The entries of directory that match mask and pass the attribute filter, in name
// order (byte-wise), taken in one go: entries created after the call are not in it.
// The filter works like the desktop search it stands in for: an entry that carries
// faHidden, faSysFile, faVolumeID or faDirectory is listed only when attrMask holds
// that bit too; all other entries are listed whatever attrMask says. "." and ".."
// are never listed. The mask is a shell pattern; "*" and "*.*" match every name.
// A directory that cannot be read, or whose entries cannot be looked at, gives an
// empty listing, and error (when given) the system's reason; else error is cleared.
std::vector<TSearchRec> ListDirectory(const std::string& directory, const std::string& mask, uint32_t attrMask,
                                      std::error_code* error = nullptr);

// Whether path names an existing directory (following links).
bool DirectoryExists(const std::string& path);
// Whether path names an existing entry of any kind that is not a directory.
bool FileExists(const std::string& path);
// The size in bytes of what path names (links followed); 0 when it cannot be learnt.
uint64_t FileSizeOf(const std::string& path);
