// Helpers shared by the tests: temporary folders, file bytes, and the corpus.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary folder, removed again on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::string ReadFileBytes(const std::string& path);
// The names of the entries of a folder (none when it does not exist).
std::set<std::string> FileNames(const std::filesystem::path& dir);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// The shared corpus folder. Under CI=true a missing corpus fails the calling test
// (the caller asserts); elsewhere tests may skip.
std::filesystem::path CorpusDir();
bool CorpusRequired();

// Path of the built command-line tool.
std::string CliPath();

// The path of an executable of that name on PATH, empty when there is none.
std::string FindTool(const char* name);

} // namespace testsupport

