// A file that is skipped or fails leaves every file at the output places as it was, and
// says why.
#include "childProcess.h"
#include "jpegFixtures.h"
#include "testSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

std::string Photo(uint8_t shade = 1) { return testsupport::MakeJpeg(48, 32, shade); }

// photo with its frame header changed: precision, or width and height.
std::string WithFrame(const std::string& photo, std::optional<uint8_t> precision, std::optional<uint16_t> size)
{
    std::string jpeg = photo;
    const size_t sof = jpeg.find("\xFF\xC0", 2);
    EXPECT_NE(sof, std::string::npos);
    if (precision)
        jpeg[sof + 4] = static_cast<char>(*precision);
    if (size)
        for (const size_t at : {sof + 5, sof + 7}) {
            jpeg[at] = static_cast<char>(*size >> 8);
            jpeg[at + 1] = static_cast<char>(*size & 0xFF);
        }
    return jpeg;
}

// Every entry below root, by path relative to it: a folder as "/", a file as its size
// and a hash of its bytes (short enough to print).
std::map<std::string, std::string> Tree(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string bytes = e.is_directory() ? "" : ReadFileBytes(e.path().string());
        tree[fs::relative(e.path(), root).string()] =
            e.is_directory() ? "/" : std::to_string(bytes.size()) + " bytes #" + std::to_string(std::hash<std::string>{}(bytes));
    }
    return tree;
}

std::vector<nlohmann::json> JsonLines(const std::string& out)
{
    std::vector<nlohmann::json> lines;
    for (const std::string& line : testsupport::Lines(out))
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

struct Cause {
    const char* name;
    std::string bytes;
    bool locked = false;             // no read permission (the run as an unprivileged user)
    std::optional<long> eioAfter{};  // reads fail with EIO after this many bytes
    const char* status = "";         // in the JSON report
    std::vector<std::string> reason; // what the reason says
};

struct Place {
    const char* name;
    std::vector<std::string> args;
    std::string oldOutput; // below the test's folder: where b.jpg's output would go
    std::string other;     // a file of the user's beside it
    std::string aOutput;   // where a.jpg's output goes
};

} // namespace

// A folder of a good photo (a.jpg) and one file that is skipped or fails (b.jpg), with an
// output of an earlier run at b.jpg's output name and a file of the user's beside it.
TEST(SkipsAndFailures, LeaveTheOutputPlacesAsTheyWereAndSayWhy)
{
    const Cause causes[] = {
        {"not a JPEG file", "GIF89a, not a photo", false, {}, "skipped", {"not a JPEG file"}},
        {"empty file", "", false, {}, "skipped", {"empty file"}},
        {"permission denied", Photo(), true, {}, "failed", {"permission denied"}},
        {"12-bit samples", WithFrame(Photo(), 12, {}), false, {}, "failed",
         {"JPEG error #", "Unsupported JPEG data precision 12"}},
        {"no pixels", WithFrame(Photo(), {}, 0), false, {}, "failed", {"JPEG error #", "Empty JPEG image"}},
        {"EIO at the first byte", Photo(), false, 0, "failed", {"input/output error"}},
        {"EIO behind the header", Photo(), false, 300, "failed", {"input/output error"}},
    };
    const Place places[] = {
        {"_opt folder", {}, "in_opt/b.jpg", "in_opt/keep.jpg", "in_opt/a.jpg"},
        {"--output-dir holding other files", {"--output-dir", "out"}, "out/b.jpg", "out/holiday.jpg", "out/a.jpg"},
        {"beside", {"--beside"}, "in/b.jpg_opt.jpg", "in/notes.txt", "in/a.jpg_opt.jpg"},
    };
    for (const Cause& cause : causes) {
        for (const Place& place : places) {
            SCOPED_TRACE(std::string(cause.name) + ", " + place.name);
            TempDir dir;
            fs::permissions(dir.path(), fs::perms::all);
            fs::create_directories(dir.path() / "in");
            WriteFileBytes(dir.file("in/a.jpg"), Photo(2));
            WriteFileBytes(dir.file("in/b.jpg"), cause.bytes);
            fs::create_directories(fs::path(dir.file(place.oldOutput)).parent_path());
            WriteFileBytes(dir.file(place.oldOutput), "the output of an earlier run");
            WriteFileBytes(dir.file(place.other), "the user's own file");
            std::vector<std::string> args = {"--json"};
            args.insert(args.end(), place.args.begin(), place.args.end());
            args.push_back("in");
            std::string program = testsupport::CliPath();
            std::optional<testsupport::FaultShim> failingDisk;
            if (cause.locked) {
                fs::permissions(dir.file("in/b.jpg"), fs::perms::none);
                if (::geteuid() == 0) { // root reads anything: run as nobody, in folders nobody may write
                    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
                        if (e.is_directory())
                            fs::permissions(e.path(), fs::perms::all);
                    const std::string copy = dir.file("varnotte-cli");
                    fs::copy_file(program, copy);
                    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", copy});
                    program = "/usr/bin/setpriv";
                }
            }
            if (cause.eioAfter) {
                failingDisk.emplace(std::initializer_list<std::pair<const char*, std::string>>{
                    {"VARNOTTE_SHIM_EIO_NAME", "in/b.jpg"},
                    {"VARNOTTE_SHIM_EIO_AFTER", std::to_string(*cause.eioAfter)}});
            }
            const auto before = Tree(dir.path());
            const testsupport::ChildResult r = testsupport::RunProgram(program, args, dir.path().string());
            failingDisk.reset(); // before anything else starts a child

            const bool fails = std::string(cause.status) == "failed";
            EXPECT_EQ(r.status, fails ? 1 : 0) << r.err;
            std::map<std::string, nlohmann::json> report; // by input
            for (const nlohmann::json& line : JsonLines(r.out))
                report[line.value("input", "summary")] = line;
            ASSERT_TRUE(report.contains("in/a.jpg") && report.contains("in/b.jpg")) << r.out;
            EXPECT_EQ(report["in/a.jpg"]["status"], "written");
            const nlohmann::json& b = report["in/b.jpg"];
            EXPECT_EQ(b["status"], std::string(cause.status));
            EXPECT_TRUE(b["output"].is_null());
            const std::string reason = b.value("reason", "");
            for (const std::string& words : cause.reason)
                EXPECT_NE(reason.find(words), std::string::npos) << reason;
            if (fails) {
                EXPECT_NE(r.err.find("varnotte-cli: in/b.jpg: " + reason + "\n"), std::string::npos) << r.err;
            }

            // Nothing changed or went; only a.jpg's output came.
            auto after = Tree(dir.path());
            EXPECT_EQ(after.erase(place.aOutput), 1u) << place.aOutput;
            EXPECT_EQ(after, before);
        }
    }
}

// An empty file beside photos is a skip: the run goes on and ends well.
TEST(SkipsAndFailures, AnEmptyFileNeverStopsADirectoryRun)
{
    TempDir dir;
    fs::create_directories(dir.path() / "in");
    WriteFileBytes(dir.file("in/.lock"), "");
    WriteFileBytes(dir.file("in/a.jpg"), Photo(1));
    WriteFileBytes(dir.file("in/empty.jpg"), "");
    WriteFileBytes(dir.file("in/z.jpg"), Photo(2));
    auto r = testsupport::RunProgram(testsupport::CliPath(), {"--jobs", "1", "in"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("2 files written, 2 skipped, 0 failed"), std::string::npos) << r.out;
    EXPECT_EQ(testsupport::FileNames(dir.path() / "in_opt"), (std::set<std::string>{"a.jpg", "z.jpg"}));

    // Named on its own it gets a line.
    r = testsupport::RunProgram(testsupport::CliPath(), {"in/empty.jpg"}, dir.path().string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("in/empty.jpg: skipped (empty file)\n"), std::string::npos) << r.out;
}
