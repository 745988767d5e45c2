// Helpers shared by the tests: temporary folders, file bytes, and the corpus.
#pragma once

#include <filesystem>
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
void WriteFileBytes(const std::string& path, const std::string& bytes);

// The shared corpus folder. Under CI=true a missing corpus fails the calling test
// (the caller asserts); elsewhere tests may skip.
std::filesystem::path CorpusDir();
bool CorpusRequired();

// Path of the built command-line tool.
std::string CliPath();

} // namespace testsupport

namespace testsupport {

struct CommandResult {
    int exitCode = -1; // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs a program with arguments (no shell), with the given text on its standard input.
// A program still running after timeoutSeconds is killed and gives exitCode -2.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& input = "",
                         int timeoutSeconds = 300);

} // namespace testsupport
