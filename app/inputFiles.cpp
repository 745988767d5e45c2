#include "inputFiles.h"

#include "filePaths.h"
#include "outputFile.h"

#include <sys/stat.h>
#include <system_error>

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
