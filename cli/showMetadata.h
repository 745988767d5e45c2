// varnotte-cli --show-metadata: prints what the metadata library reads from each
// file, as plain text or as JSON.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

// Reads each path with the metadata library and prints its report to out: the
// container's status, its segments, the kept EXIF values, the listed tags, the
// trace lines and the maker-note lines. With json, one JSON array holding one
// object per file (UTF-8; bytes that are not valid UTF-8 are taken as
// Windows-1252). Problems go to err. The result is the exit code: 0 when every
// file was there, 1 when one was missing, 2 for a wrong call (no file, an option).
int ShowMetadata(const std::vector<std::string>& paths, bool json, std::ostream& out, std::ostream& err);
