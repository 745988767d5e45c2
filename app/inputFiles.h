// Which files a run treats: the one rule that the window and the command line share.
#pragma once

#include "directoryListing.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

enum class PathKind { Directory, File, Missing };

// What a typed path names: an existing directory (a run over its files), else an
// existing entry that is not a directory (a run over that one file), else nothing.
PathKind KindOfPath(const std::string& path);

// Whether an entry of a folder is one of the files a directory stands for: every
// file, hidden and read-only ones included, but not the temporary file of an output
// being written.
bool IsDirectoryInput(const DirectoryEntry& entry);

// The files a directory stands for (IsDirectoryInput), as paths in the style it was
// typed in (its path, one delimiter, the entry's name), in name order; subdirectories
// are neither listed nor entered, and special files (FIFOs, devices) are left out.
// The listing is taken in one go, so that outputs of the run do not join it. Raises
// std::system_error with the system's reason when the directory cannot be read.
std::vector<std::string> DirectoryInputs(const std::string& directory);

// Which inputs of a run are outputs of the same run: input i is one when its path,
// made absolute and lexically normal, is the output of an input with another path
// (an output in place is its own input). The run writes or replaces such a file, so
// treating it as well would make the result depend on the order of the work; both
// front ends skip it (OutcomeCode::OutputOfThisRun), decided before the first file.
// outputOf gives "" for an input whose output is no file (standard output). Paths are
// formed again where two hashes meet, so a run of millions of inputs holds little
// more than a hash per input.
std::vector<bool> OutputsOfThisRun(size_t count, const std::function<std::string(size_t)>& inputOf,
                                   const std::function<std::string(size_t)>& outputOf);
