// varnotte-cli --show-metadata: prints what the metadata library reads from each
// file, as plain text or as JSON.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// Reads each path with the metadata library and prints its report to out: the
// container's status, its segments, the kept EXIF values, the listed tags, the
// trace lines, the maker-note lines and the IPTC records. With json, one JSON array
// holding one object per file (UTF-8; bytes that are not valid UTF-8 are taken as
// Windows-1252). Problems go to err. The result is the exit code: 0 when every file
// was there, 1 when one was missing or larger than maxInputBytes (such a file is not read).
// Of each file only what its metadata lie in is read (ReadMetadataBytes).
int ShowMetadata(const std::vector<std::string>& paths, bool json, uint64_t maxInputBytes, std::ostream& out,
                 std::ostream& err);
