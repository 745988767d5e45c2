#include "inputFiles.h"

#include "filePaths.h"
#include "outputFile.h"

#include <algorithm>
#include <sys/stat.h>
#include <system_error>
#include <utility>

PathKind KindOfPath(const std::string& path)
{
    struct stat st{};
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return PathKind::Missing;
    return S_ISDIR(st.st_mode) ? PathKind::Directory : PathKind::File;
}

bool IsDirectoryInput(const DirectoryEntry& entry)
{
    return entry.kind == EntryKind::File && !IsTemporaryOutputName(entry.name);
}

std::vector<std::string> DirectoryInputs(const std::string& directory)
{
    std::vector<DirectoryEntry> entries;
    try {
        entries = ListDirectory(directory);
    } catch (const std::system_error& e) {
        throw std::system_error(e.code(), "Verzeichnis \"" + directory + "\" kann nicht gelesen werden");
    }
    const std::string folder = WithTrailingDelimiter(directory);
    std::vector<std::string> files;
    files.reserve(entries.size());
    for (const DirectoryEntry& entry : entries)
        if (IsDirectoryInput(entry))
            files.push_back(folder + entry.name);
    return files;
}

std::vector<bool> OutputsOfThisRun(size_t count, const std::function<std::string(size_t)>& inputOf,
                                   const std::function<std::string(size_t)>& outputOf)
{
    const auto hash = [](const std::string& path) { return std::hash<std::string>{}(path); };
    const std::string folder = WorkingFolder(); // once, for every path of the run
    std::vector<std::pair<size_t, size_t>> byOutput; // hash of the normal output, input
    byOutput.reserve(count);
    for (size_t i = 0; i < count; ++i)
        if (const std::string output = outputOf(i); !output.empty())
            byOutput.emplace_back(hash(AbsoluteNormalPath(output, folder)), i);
    std::sort(byOutput.begin(), byOutput.end());
    std::vector<bool> outputs(count, false);
    for (size_t i = 0; i < count; ++i) {
        const std::string input = AbsoluteNormalPath(inputOf(i), folder);
        const auto [lo, hi] =
            std::equal_range(byOutput.begin(), byOutput.end(), std::pair<size_t, size_t>{hash(input), 0},
                             [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto it = lo; it != hi && !outputs[i]; ++it)
            outputs[i] = AbsoluteNormalPath(outputOf(it->second), folder) == input &&
                         AbsoluteNormalPath(inputOf(it->second), folder) != input;
    }
    return outputs;
}
