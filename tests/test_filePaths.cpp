// Paths made absolute and lexically normal, and given back in the style they were typed.
#include "filePaths.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What the standard library says, trailing delimiters dropped: the rule to match.
std::string LibraryNormal(const std::string& path)
{
    std::string normal = (fs::current_path() / path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/')
        normal.pop_back();
    return normal;
}

TEST(FilePaths, AbsoluteNormalPathAgreesWithTheStandardLibrary)
{
    testsupport::TempDir tmp;
    fs::create_directories(tmp.path() / "in" / "deep");
    const fs::path before = fs::current_path();
    fs::current_path(tmp.path() / "in" / "deep");
    const char* paths[] = {"", ".", "./", "a", "a/", "a//b", "a/./b/", "a/../b", "a/..", "../a", "../../..",
                           "../../../../../..", "/", "//", "/a/b/../../..", "/..", "/a/./b//c/", "/a/b/..",
                           "x/../../y/./z", "...", "a/.../b", ".hidden/..", "/a/b/c/../../d"};
    std::vector<std::string> expected;
    for (const char* p : paths) {
        expected.push_back(LibraryNormal(p));
        EXPECT_EQ(AbsoluteNormalPath(p), expected.back()) << '"' << p << '"';
    }
    fs::current_path(before);
    // Against a working folder taken earlier: the same, wherever the process stands now.
    const std::string folder = (tmp.path() / "in" / "deep").string();
    for (size_t i = 0; i < std::size(paths); ++i)
        EXPECT_EQ(AbsoluteNormalPath(paths[i], folder), expected[i]) << '"' << paths[i] << '"';
    struct Case {
        const char *path, *folder, *expected;
    };
    const Case cases[] = {
        {"a/./b/../c", "", "a/c"}, // an unknown folder leaves a relative path relative
        {"a", "", "a"},
        {"a/b", "/", "/a/b"},
        {"a", "/w/./x/", "/w/x/a"}, // a folder that is not normal itself
        {"a", "/w//x", "/w/x/a"},
        {"/a/b", "/w", "/a/b"},
        {"a/b", "w", "w/a/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AbsoluteNormalPath(c.path, c.folder), c.expected) << '"' << c.path << "\" in \"" << c.folder << '"';
}

TEST(FilePaths, InStyleOfGivesRelativePathsForRelativeTyping)
{
    testsupport::TempDir tmp;
    const fs::path cwd = tmp.path() / "pics";
    fs::create_directories(cwd);
    const fs::path before = fs::current_path();
    fs::current_path(cwd);
    const std::string base = cwd.string();
    struct Case {
        std::string target, typed, expected;
    };
    const Case cases[] = {
        {base + "/a.jpg_opt.jpg", "a.jpg", "a.jpg_opt.jpg"},
        {tmp.path().string() + "/pics_opt/a.jpg", "./a.jpg", "../pics_opt/a.jpg"},
        {tmp.path().string() + "/pics_opt/", "a.jpg", "../pics_opt/"}, // a folder stays one
        {base, ".", "."},
        // as many steps up as the folder is deep
        {"/elsewhere/x.jpg", "x.jpg", fs::path("/elsewhere/x.jpg").lexically_relative(cwd).string()},
        {base + "/a.jpg_opt.jpg", base + "/a.jpg", base + "/a.jpg_opt.jpg"}, // typed absolute
        {"_opt/a.jpg", "a.jpg", "_opt/a.jpg"},                               // already relative
    };
    for (const Case& c : cases)
        EXPECT_EQ(InStyleOf(c.target, c.typed), c.expected) << c.target << " typed " << c.typed;
    fs::current_path(before);
    for (const Case& c : cases)
        EXPECT_EQ(InStyleOf(c.target, c.typed, base), c.expected) << c.target << " typed " << c.typed << " in " << base;
}

} // namespace
