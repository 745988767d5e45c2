#include "inputFiles.h"

#include "directoryListing.h"
#include "filePaths.h"
#include "outputFile.h"

#include <system_error>

PathKind KindOfPath(const std::string& path)
{
    if (DirectoryExists(path))
        return PathKind::Directory;
    return FileExists(path) ? PathKind::File : PathKind::Missing;
}

std::vector<std::string> DirectoryInputs(const std::string& directory)
{
    const std::string dir = WithTrailingDelimiter(directory);
    std::error_code error;
    const std::vector<TSearchRec> entries = ListDirectory(dir, "*.*", faAnyFile & ~faDirectory, &error);
    if (error)
        throw std::system_error(error, "Verzeichnis \"" + directory + "\" kann nicht gelesen werden");
    std::vector<std::string> files;
    files.reserve(entries.size());
    for (const TSearchRec& entry : entries)
        if (!IsTemporaryOutputName(entry.Name))
            files.push_back(dir + entry.Name);
    return files;
}
