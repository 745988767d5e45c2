// Hostile and broken inputs through varnotte-cli, end to end: each gives its
// documented outcome, with no crash, no hang and no input changed.
#include "childProcess.h"
#include "exifTestBuilder.h"
#include "jpegFixtures.h"
#include "jpegImage.h"
#include "testSupport.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <map>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using exiftest::TiffBuilder;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Every run must end by itself well within this.
constexpr int RunTimeoutSeconds = 60;

std::string BaseJpeg() { return fixtures::EncodedJpeg(48, 32); }

std::string WithExif(const std::string& tiff)
{
    return fixtures::WithLeadingSegments(BaseJpeg(), {std::string("\xFF\xE1", 2) + exiftest::ExifContent(tiff)});
}

// IFD0 whose EXIF link and next-directory link both lead back to IFD0.
std::string CyclicExif()
{
    TiffBuilder b(false);
    b.AddAscii(0, 0x010F, "Loop");
    b.AddLink(0, 0x8769, 0);
    b.SetNext(0, 0);
    return WithExif(b.Build());
}

std::string HugeEntryCountExif()
{
    TiffBuilder b(true);
    b.AddAscii(0, 0x010F, "Many");
    b.SetDeclaredCount(0, 65535);
    return WithExif(b.Build());
}

// Values that claim 4 GB: an ASCII count of 0xFFFFFFFF, and a LONG count whose byte
// size overflows 32 bits to 0.
std::string FourGigabyteValueExif()
{
    TiffBuilder b(false);
    b.Add(0, 0x010F, 2, 0xFFFFFFFFu, std::string("Make\0\0\0\0", 8));
    b.Add(0, 0x0100, 4, 0x40000000u, std::string(8, '\x01'));
    return WithExif(b.Build());
}

// The frame header's height and width set to 65500.
std::string HugeFrameJpeg()
{
    std::string jpeg = BaseJpeg();
    const size_t sof = jpeg.find("\xFF\xC0", 2);
    EXPECT_NE(sof, std::string::npos);
    for (size_t at : {sof + 5, sof + 7}) {
        jpeg[at] = '\xFF';
        jpeg[at + 1] = '\xDC';
    }
    return jpeg;
}

class Hostile : public ::testing::Test {
protected:
    TempDir dir;

    // Writes the inputs into dir/in and remembers their bytes.
    std::string Input(const std::string& name, const std::string& bytes)
    {
        fs::create_directories(dir.file("in"));
        const std::string path = dir.file("in/" + name);
        WriteFileBytes(path, bytes);
        inputs_[path] = bytes;
        return path;
    }
    void ExpectInputsUnchanged()
    {
        for (const auto& [path, bytes] : inputs_)
            EXPECT_EQ(ReadFileBytes(path), bytes) << path << " changed";
    }
    // The exit status of a run that ended by itself, -1 otherwise (a crash or a hang).
    struct Outcome {
        int exitCode;
        std::string out, err;
    };
    Outcome Run(const std::string& program, const std::vector<std::string>& args)
    {
        const auto r = testsupport::RunProgram(program, args, ".", RunTimeoutSeconds);
        EXPECT_FALSE(r.timedOut) << "the run did not end";
        EXPECT_TRUE(r.timedOut || r.exited) << "the run crashed: " << r.err;
        return {r.exited ? r.status : -1, r.out, r.err};
    }
    Outcome Cli(const std::vector<std::string>& args) { return Run(testsupport::CliPath(), args); }
    bool Decodes(const std::string& path)
    {
        TJPEGImage image;
        try {
            image.LoadFromFile(path);
            image.Bitmap();
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

private:
    std::map<std::string, std::string> inputs_;
};

} // namespace

TEST_F(Hostile, DamagedExifIsReadQuietlyAndTheImageStillOptimized)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"cycle.jpg", CyclicExif()},
        {"entries65535.jpg", HugeEntryCountExif()},
        {"count4gb.jpg", FourGigabyteValueExif()},
    };
    for (const Case& c : cases) {
        const std::string in = Input(c.name, c.bytes);
        for (const char* keep : {"--keep-metadata", "--no-comment"}) {
            const auto r = Cli({"--beside", keep, in});
            EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.err;
            EXPECT_TRUE(Decodes(in + "_opt.jpg")) << c.name;
        }
        const auto show = Cli({"--show-metadata", in});
        EXPECT_EQ(show.exitCode, 0) << c.name << ": " << show.err;
    }
    ExpectInputsUnchanged();
}

TEST_F(Hostile, BrokenSegmentLengthsAndFillBytes)
{
    const std::string soi("\xFF\xD8", 2);
    // A length field of 0 or 1 ends the container's scan there; libjpeg steps over the
    // bogus segment, so the image itself is still treated.
    for (const char* bad : {"\xFF\xE1\x00\x00", "\xFF\xE1\x00\x01"}) {
        const std::string in = Input("len.jpg", soi + std::string(bad, 4) + BaseJpeg().substr(2));
        const auto r = Cli({"--beside", in});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(Decodes(in + "_opt.jpg"));
        EXPECT_EQ(Cli({"--show-metadata", in}).exitCode, 0);
        ExpectInputsUnchanged();
    }
    // A file of 0xFF bytes only is no JPEG: skipped quietly.
    const std::string ff = Input("ff.jpg", std::string(4096, '\xFF'));
    const auto r = Cli({"--beside", ff});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(fs::exists(ff + "_opt.jpg"));
    ExpectInputsUnchanged();
}

TEST_F(Hostile, AHugeDeclaredFrameFailsCleanlyWithoutAllocatingIt)
{
    const std::string in = Input("huge.jpg", HugeFrameJpeg());
    const auto r = Cli({"--beside", in});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("zu gro"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(in + "_opt.jpg"));
    // Without the re-encode the stream is copied, never decoded.
    EXPECT_EQ(Cli({"--beside", "--no-recompress", in}).exitCode, 0);
    ExpectInputsUnchanged();
}

TEST_F(Hostile, ADirectoryWithAFifoIsWalkedWithoutOpeningIt)
{
    const std::string good = Input("good.jpg", BaseJpeg());
    ASSERT_EQ(::mkfifo(dir.file("in/pipe.jpg").c_str(), 0644), 0);
    const auto r = Cli({"--quiet", dir.file("in")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Decodes(dir.file("in_opt/good.jpg")));
    EXPECT_FALSE(fs::exists(dir.file("in_opt/pipe.jpg")));
    ExpectInputsUnchanged();
}

namespace {

// Runs the tool as an unprivileged user when the tests run as root, so that
// permissions apply; the binary is copied where that user can run it.
class Unprivileged : public Hostile {
protected:
    std::vector<std::string> prefix;
    std::string binary;

    void SetUp() override
    {
        fs::permissions(dir.path(), fs::perms::all);
        binary = dir.file("varnotte-cli");
        fs::copy_file(testsupport::CliPath(), binary);
        if (::geteuid() == 0)
            prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    Outcome RunAsUser(const std::vector<std::string>& args)
    {
        if (prefix.empty())
            return Run(binary, args);
        std::vector<std::string> all(prefix.begin() + 1, prefix.end());
        all.push_back(binary);
        all.insert(all.end(), args.begin(), args.end());
        return Run(prefix.front(), all);
    }
};

} // namespace

TEST_F(Unprivileged, AnUnreadableFileIsSkippedAndTheRestTreated)
{
    Input("readable.jpg", BaseJpeg());
    const std::string locked = Input("locked.jpg", BaseJpeg());
    fs::permissions(dir.file("in"), fs::perms::all);
    fs::permissions(locked, fs::perms::none);
    const auto r = RunAsUser({"--quiet", dir.file("in")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir.file("in_opt/readable.jpg")));
    EXPECT_FALSE(fs::exists(dir.file("in_opt/locked.jpg")));
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_write);
    ExpectInputsUnchanged();
}

TEST_F(Unprivileged, AnOutputFolderWithoutWritePermissionFailsWithAMessage)
{
    const std::string in = Input("a.jpg", BaseJpeg());
    fs::create_directory(dir.file("in_opt"));
    fs::permissions(dir.file("in_opt"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const auto r = RunAsUser({in});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("kann nicht erstellt werden"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(dir.file("in_opt")));
    ExpectInputsUnchanged();
}

TEST_F(Hostile, AFullDiskFailsWithAMessageAndLeavesNoPartialOutput)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    const std::string mnt = dir.file("small");
    fs::create_directory(mnt);
    ASSERT_EQ(::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=100k"), 0) << std::strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount(at.c_str()); }
    } unmount{mnt};

    // An input with a 60 KB comment fills most of the disk; its output, which keeps the
    // comment, cannot fit beside it.
    const std::string in = mnt + "/big.jpg";
    const std::string big = fixtures::WithLeadingSegments(BaseJpeg(), {fixtures::Segment(0xFE, std::string(60000, 'c'))});
    WriteFileBytes(in, big);
    const auto r = Cli({"--beside", "--no-recompress", "--keep-metadata", "--no-comment", in});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("kann nicht geschrieben werden"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(in), big);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(mnt))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"big.jpg"}); // no output, no temporary file
}
