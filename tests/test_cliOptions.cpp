// varnotte-cli on single files: options, exit codes and what lands in the output.
#include "imgData.h"
#include "jpegFixtures.h"
#include "childProcess.h"
#include "testSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using testsupport::CliPath;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

namespace {

class Cli : public ::testing::Test {
protected:
    TempDir dir;
    std::string src;

    void SetUp() override
    {
        fs::create_directory(dir.file("pics"));
        src = dir.file("pics/photo.jpg");
        testsupport::WriteFileBytes(src, fixtures::WithLeadingSegments(
                                             fixtures::EncodedJpeg(32, 24),
                                             {fixtures::MinimalExifSegment(), fixtures::Segment(0xFE, "old")}));
    }
    testsupport::ChildResult Run(const std::vector<std::string>& args) { return testsupport::RunProgram(CliPath(), args); }
    std::unique_ptr<TimgData> Read(const std::string& path)
    {
        auto meta = std::make_unique<TimgData>(255);
        meta->ParseFile(path);
        return meta;
    }
};

} // namespace

TEST_F(Cli, DefaultsMatchTheWindow)
{
    const std::string before = ReadFileBytes(src);
    const auto r = Run({src});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFileBytes(src), before);
    const std::string out = dir.file("pics_opt/photo.jpg");
    ASSERT_TRUE(fs::exists(out));
    const auto meta = Read(out);
    EXPECT_FALSE(meta->ExifPresent());
    ASSERT_TRUE(meta->CommentPresent());
    // "©" is written as the single Windows-1252 byte A9.
    EXPECT_EQ(meta->commentSection->content.substr(2), "\xA9 2016 Mein Copyright");
    EXPECT_NE(r.out.find("photo.jpg"), std::string::npos);
}

TEST_F(Cli, FlagsChangeWhatIsWritten)
{
    auto r = Run({"--beside", "--keep-metadata", "--no-comment", "--no-recompress", src});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto kept = Read(src + "_opt.jpg");
    EXPECT_TRUE(kept->ExifPresent());
    ASSERT_TRUE(kept->CommentPresent());
    EXPECT_EQ(kept->commentSection->content.substr(2), "old");

    // A character Windows-1252 cannot hold becomes "?"; "ü" and "€" can.
    r = Run({"--beside", "--comment", "Grüße \xE2\x82\xAC \xE4\xB8\xAD", src});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto commented = Read(src + "_opt.jpg");
    ASSERT_TRUE(commented->CommentPresent());
    EXPECT_EQ(commented->commentSection->content.substr(2), "Gr\xFC\xDF" "e \x80 ?");
}

TEST_F(Cli, ExitCodes)
{
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    const Case cases[] = {
        {{}, 2},
        {{"--bogus", src}, 2},
        {{"--quality"}, 2},
        {{"--quality", "0", src}, 2},
        {{"--quality", "101", src}, 2},
        {{"--quality", "8x", src}, 2},
        {{"--help"}, 0},
        {{dir.file("missing.jpg")}, 1},
        {{"--quality", "1", src}, 0},
    };
    for (const Case& c : cases) {
        const auto r = Run(c.args);
        EXPECT_EQ(r.status, c.exitCode) << (c.args.empty() ? "(no args)" : c.args[0]) << ": " << r.err;
        if (c.exitCode != 0) {
            EXPECT_FALSE(r.err.empty());
        }
    }
}

TEST_F(Cli, AFailureIsReportedWithItsText)
{
    const std::string empty = dir.file("pics/empty.jpg");
    testsupport::WriteFileBytes(empty, "");
    const auto r = Run({empty});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("JPEG-Fehler #"), std::string::npos) << r.err;
}
