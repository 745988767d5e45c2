// Which files a run treats: the one rule that the window and the command line share.
#pragma once

#include "directoryListing.h"

#include <string>
#include <vector>

enum class PathKind { Directory, File, Missing };

// What a typed path names: an existing directory (a run over its files), else an
// existing entry that is not a directory (a run over that one file), else nothing.
PathKind KindOfPath(const std::string& path);

// The files a directory stands for, as paths in the style it was typed in (its path,
// one delimiter, the entry's name), in name order: every entry that is not a
// directory, hidden and read-only files included; subdirectories are neither listed
// nor entered, and special files (FIFOs, devices) and the temporary files of outputs
// being written are left out. The listing is taken in one go, so that outputs of the
// run do not join it. Raises std::system_error with the system's reason when the
// directory cannot be read.
std::vector<std::string> DirectoryInputs(const std::string& directory);

// The parts of DirectoryInputs, for a walk that also wants the subfolders of the same
// listing: the directory's entries that match attrMask (raising as DirectoryInputs
// does), and the inputs among such entries.
std::vector<TSearchRec> ListFolder(const std::string& directory, uint32_t attrMask);
std::vector<std::string> InputsAmong(const std::string& directory, const std::vector<TSearchRec>& entries);
