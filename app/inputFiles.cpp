#include "inputFiles.h"

#include "directoryListing.h"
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

std::vector<TSearchRec> ListFolder(const std::string& directory, uint32_t attrMask)
{
    std::error_code error;
    std::vector<TSearchRec> entries = ListDirectory(WithTrailingDelimiter(directory), "*.*", attrMask, &error);
    if (error)
        throw std::system_error(error, "Verzeichnis \"" + directory + "\" kann nicht gelesen werden");
    return entries;
}

std::vector<std::string> InputsAmong(const std::string& directory, const std::vector<TSearchRec>& entries)
{
    const std::string dir = WithTrailingDelimiter(directory);
    std::vector<std::string> files;
    files.reserve(entries.size());
    for (const TSearchRec& entry : entries)
        if ((entry.Attr & faDirectory) == 0 && !IsTemporaryOutputName(entry.Name))
            files.push_back(dir + entry.Name);
    return files;
}

std::vector<std::string> DirectoryInputs(const std::string& directory)
{
    return InputsAmong(directory, ListFolder(directory, faAnyFile & ~faDirectory));
}
