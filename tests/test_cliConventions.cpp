// varnotte-cli as scripts use it next to other tools: pipes, replacing files in
// place, outputs left alone, a minimum saving.
#include "childProcess.h"
#include "jpegFixtures.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

struct CliConventions : ::testing::Test {
    TempDir tmp;

    ChildResult Cli(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null")
    {
        return RunProgram(CliPath(), args, tmp.path().string(), 300, stdinPath);
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        WriteFileBytes(tmp.file(name), bytes);
        return tmp.file(name);
    }
};

} // namespace

TEST_F(CliConventions, NoClobberLeavesExistingOutputsAlone)
{
    const std::string input = Write("a.jpg", MakeJpeg(48, 32, 10));
    const std::string output = input + "_opt.jpg";
    const std::string old = "not a photo, someone's file";
    struct Row {
        std::vector<std::string> args;
        bool replaced;
    };
    const Row rows[] = {
        {{"--beside", "a.jpg"}, true}, // the default replaces
        {{"--beside", "--no-clobber", "a.jpg"}, false},
        {{"--beside", "--no-clobber", "--dry-run", "a.jpg"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[1]);
        WriteFileBytes(output, old);
        const ChildResult r = Cli(row.args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadFileBytes(output) != old, row.replaced);
        if (!row.replaced) {
            EXPECT_NE(r.out.find("a.jpg: skipped (output exists)\n"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("0 files written, 1 skipped"), std::string::npos) << r.out;
        }
    }
    // Where nothing is at the output's name, --no-clobber writes as usual.
    fs::remove(output);
    ASSERT_EQ(Cli({"--beside", "--no-clobber", "a.jpg"}).status, 0);
    EXPECT_TRUE(fs::exists(output));
}

TEST_F(CliConventions, MinimumSavingFlag)
{
    Write("a.jpg", MakeJpeg(64, 48, 3));
    const ChildResult kept = Cli({"--beside", "--min-saving", "99.5", "a.jpg"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_NE(kept.out.find("; the input's image data kept: the new ones saved less than 99.5%\n"), std::string::npos)
        << kept.out;
    EXPECT_NE(kept.out.find("; 1 with the input's image data (saving less than 99.5%)\n"), std::string::npos)
        << kept.out;
    const ChildResult json = Cli({"--beside", "--min-saving", "99.5", "--json", "a.jpg"});
    EXPECT_NE(json.out.find("\"keptForSaving\":1"), std::string::npos) << json.out;

    for (const char* bad : {"-1", "100", "", "5%", "five", "nan"}) {
        SCOPED_TRACE(bad);
        const ChildResult r = Cli({"--min-saving", bad, "a.jpg"});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("--min-saving takes a percentage from 0 to below 100"), std::string::npos) << r.err;
    }
}
