// Writing an output file: its name holds nothing or a complete file, never a part of
// one; the permission bits; what a failure or the end of the process leaves.
#include "outputFile.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::FileNames;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Both ways of writing: a nameless file where the file system has them, and the
// temporary name that other file systems get.
class OutputFile : public ::testing::TestWithParam<bool> {
protected:
    TempDir dir;
    const std::string out = dir.file("out.jpg");
    bool nameless() const { return GetParam(); }

    // Every entry of the folder besides the expected ones is a temporary name.
    void ExpectOnly(const std::set<std::string>& expected)
    {
        for (const std::string& name : FileNames(dir.path()))
            EXPECT_TRUE(expected.contains(name) || IsTemporaryOutputName(name)) << name;
    }
};

} // namespace

TEST_P(OutputFile, TheNameHoldsTheOldFileUntilTheNewOneIsComplete)
{
    {
        TOutputFile file(out, 0644, false, nameless());
        file.Write("first ");
        file.Write("file");
        EXPECT_FALSE(fs::exists(out));
        ExpectOnly({});
        file.Commit();
    }
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"out.jpg"});
    EXPECT_EQ(ReadFileBytes(out), "first file");

    {
        TOutputFile dropped(out, 0644, false, nameless());
        dropped.Write("never committed");
        EXPECT_EQ(ReadFileBytes(out), "first file");
    }
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"out.jpg"});
    EXPECT_EQ(ReadFileBytes(out), "first file");

    TOutputFile second(out, 0644, /*sync=*/true, nameless());
    second.Write("second");
    EXPECT_EQ(ReadFileBytes(out), "first file");
    second.Commit();
    EXPECT_EQ(ReadFileBytes(out), "second");
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"out.jpg"});
}

TEST_P(OutputFile, FailuresSayWhyAndLeaveNothingBehind)
{
    try {
        TOutputFile file(dir.file("missing/out.jpg"), 0644, false, nameless());
        ADD_FAILURE() << "created in a folder that does not exist";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("kann nicht erstellt werden. No such file or directory"), std::string::npos)
            << e.what();
    }

    // The name is taken by a folder that is not empty: the data are written, the
    // rename or link fails.
    const std::string taken = dir.file("taken.jpg");
    fs::create_directories(taken + "/inner");
    {
        TOutputFile file(taken, 0644, false, nameless());
        file.Write("data");
        EXPECT_THROW(file.Commit(), std::runtime_error);
    }
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"taken.jpg"});
    EXPECT_EQ(FileNames(taken), std::set<std::string>{"inner"});
}

TEST_P(OutputFile, PermissionBitsAreTheGivenOnesUnderTheUmask)
{
    struct Case {
        mode_t mode, umask, expected;
    };
    const Case cases[] = {{0600, 022, 0600}, {0666, 022, 0644}, {0644, 077, 0600}, {0755, 0, 0755}};
    const mode_t saved = ::umask(022);
    for (const Case& c : cases) {
        ::umask(c.umask);
        TOutputFile file(out, c.mode, false, nameless());
        file.Commit();
        ::umask(saved);
        EXPECT_EQ(PermissionBits(out), c.expected) << std::oct << c.mode << " under " << c.umask;
    }
    ::umask(saved);
}

TEST_P(OutputFile, AProcessEndingOnASignalLeavesNoTemporaryFile)
{
    WriteFileBytes(out, "old");
    // The child ends as the signal path does, without unwinding its stack.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        TOutputFile file(out, 0644, false, nameless());
        file.Write("half of a new fi");
        RemoveTemporaryFilesForExit();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"out.jpg"});
    EXPECT_EQ(ReadFileBytes(out), "old");
}

INSTANTIATE_TEST_SUITE_P(BothWays, OutputFile, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Nameless" : "TemporaryName"; });

TEST(OutputFileNames, TemporaryNamesAreRecognised)
{
    for (const char* name : {"a.jpg.~varnotte-12-0", "a.jpg_opt.jpg.~varnotte-4242-17", ".~varnotte-1-2"})
        EXPECT_TRUE(IsTemporaryOutputName(name)) << name;
    for (const char* name : {"a.jpg", "a.jpg.~varnotte-", "a.jpg.~varnotte-12", "a.jpg.~varnotte-12-",
                             "a.jpg.~varnotte--3", "a.jpg.~varnotte-1x-2", "a.jpg~varnotte-1-2"})
        EXPECT_FALSE(IsTemporaryOutputName(name)) << name;
}

TEST(CreateDirectoryIfMissing, MakesOneLevelOrSaysWhyNot)
{
    TempDir dir;
    const std::string made = dir.file("made_opt/");
    CreateDirectoryIfMissing(made);
    EXPECT_TRUE(fs::is_directory(made));
    CreateDirectoryIfMissing(made); // already there

    WriteFileBytes(dir.file("file"), "x");
    const std::pair<std::string, const char*> failures[] = {
        {dir.file("no/such/"), "No such file or directory"},
        {dir.file("file"), "File exists"},
    };
    for (const auto& [path, reason] : failures) {
        try {
            CreateDirectoryIfMissing(path);
            ADD_FAILURE() << path;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Verzeichnis \"" + path + "\" kann nicht erstellt werden. " + reason);
        }
    }
}
