// Helpers shared by the tests: temporary folders, file bytes, and the corpus.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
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
// Every regular file below root (links not followed), by path relative to root, with its bytes.
std::map<std::string, std::string> FileTree(const std::filesystem::path& root);
// A chain of depth folders named step below root, made folder by folder (the whole
// path may be longer than the system takes), with a file of that name and bytes at
// its end; gives the file's path.
std::string MakeFolderChain(const std::string& root, const std::string& step, int depth, const std::string& fileName,
                            const std::string& bytes);
// Removes the entry name of the folder open at parentFd and, for a folder, all it
// holds, however deep (TempDir's removal goes by path).
void RemoveDeepTree(int parentFd, const std::string& name);

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// Sanitizer builds reserve terabytes of address space: they cannot start under a tight
// limit of virtual memory, and some tests leave such limits out there.
// GCC names a sanitizer with a macro, clang 14 only through __has_feature.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SanitizerBuild = true;
#elif defined(__has_feature)
constexpr bool SanitizerBuild = __has_feature(address_sanitizer) || __has_feature(thread_sanitizer);
#else
constexpr bool SanitizerBuild = false;
#endif

// The shared corpus folder. Under CI=true a missing corpus fails the calling test
// (the caller asserts); elsewhere tests may skip.
std::filesystem::path CorpusDir();
bool CorpusRequired();

// Ends a test whose data or tools are missing: a failure under CI=true (where they are
// part of the set-up), else a skip. message is a stream expression.
#define VARNOTTE_REQUIRE(present, message)                                                                          \
    if (!(present)) {                                                                                              \
        if (::testsupport::CorpusRequired())                                                                       \
            FAIL() << message;                                                                                     \
        GTEST_SKIP() << message;                                                                                   \
    }

// The JPEG files (by extension) below the named parts of the corpus ("real",
// "synthetic"), sorted; none when a part is missing.
std::vector<std::filesystem::path> CorpusJpegs(std::initializer_list<const char*> parts);

// Path of the built command-line tool.
std::string CliPath();

// Faults of tests/shims/faultShim.c for the children started while this lives: the
// shim is preloaded, and each pair names one of its variables and its value. The
// environment is as before at its end.
class FaultShim {
public:
    explicit FaultShim(std::initializer_list<std::pair<const char*, std::string>> faults);
    ~FaultShim();
    FaultShim(const FaultShim&) = delete;
    FaultShim& operator=(const FaultShim&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    void Set(const char* name, const std::string& value);
};

// The path of an executable of that name on PATH, empty when there is none.
std::string FindTool(const char* name);

} // namespace testsupport

