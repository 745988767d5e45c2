// GNU parallel as the engine for many cores (and machines): a tree split among three
// workers gives the outputs of one plain run, and the merged JSON reports account for
// every file exactly once. The command is the README's recipe.
#include "childProcess.h"
#include "jpegFixtures.h"
#include "manifestJson.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

std::vector<Json> JsonLines(const std::string& text)
{
    std::vector<Json> objects;
    for (const std::string& line : Lines(text))
        objects.push_back(Json::parse(line));
    return objects;
}

struct Report {
    std::map<std::string, int> seen;             // input -> objects naming it
    std::map<std::string, std::string> statuses; // input -> status
    double written = 0, skipped = 0, failed = 0; // summed over the summaries
    int summaries = 0;
};

Report Merge(const std::string& jsonLines)
{
    Report r;
    for (const Json& o : JsonLines(jsonLines)) {
        if (o.value("summary", false)) {
            ++r.summaries;
            r.written += o.at("written").get<double>();
            r.skipped += o.at("skipped").get<double>();
            r.failed += o.at("failed").get<double>();
        } else {
            const std::string input = o.at("input");
            ++r.seen[input];
            r.statuses[input] = o.at("status");
        }
    }
    return r;
}

TEST(CliParallel, ThreeWorkersGiveTheOutputsOfOnePlainRun)
{
    TempDir tmp;
    const fs::path photos = tmp.path() / "photos";
    std::vector<std::string> jpegs;
    for (int i = 0; i < 11; ++i) {
        const fs::path dir = photos / ("set" + std::to_string(i % 3)) / (i % 2 ? "raw" : "");
        fs::create_directories(dir);
        std::string name = "p"; // appended: GCC 12 warns on "p" + std::string&&
        name += std::to_string(i);
        name += ".jpg";
        const fs::path file = dir / name;
        WriteFileBytes(file.string(), MakeJpeg(16 + 8 * i, 24, static_cast<uint8_t>(20 * i)));
        jpegs.push_back(fs::relative(file, tmp.path()).string());
    }
    WriteFileBytes((photos / "set1" / "notes.txt").string(), "no picture");
    const std::string cli = CliPath();

    const ChildResult plain =
        RunProgram(cli, {"--recursive", "--output-dir", "plain", "--json", "photos"}, tmp.path().string());
    ASSERT_EQ(plain.status, 0) << plain.err;

    // Two files a job, three jobs at once; each job's lines come out together.
    const std::string recipe = "find photos -type f -print0 | parallel --pipe --recend '\\0' -N 2 -j 3 \"$0\" "
                               "--jobs 1 -0 --files-from - --output-dir out --json $1";
    const ChildResult split = RunProgram("/bin/sh", {"-c", recipe, cli, ""}, tmp.path().string());
    ASSERT_EQ(split.status, 0) << split.err;

    // Byte-identical outputs, in the same tree.
    const auto plainTree = FileTree(tmp.path() / "plain");
    EXPECT_EQ(plainTree.size(), jpegs.size());
    EXPECT_TRUE(FileTree(tmp.path() / "out" / "photos") == plainTree);

    // Every file exactly once, with the plain run's outcome; the summaries add up.
    const Report merged = Merge(split.out), one = Merge(plain.out);
    EXPECT_EQ(merged.seen.size(), jpegs.size() + 1);
    for (const auto& [input, count] : merged.seen)
        EXPECT_EQ(count, 1) << input;
    EXPECT_EQ(merged.statuses, one.statuses);
    EXPECT_EQ(merged.summaries, 6); // 12 files, 2 a job
    EXPECT_EQ(merged.written, jpegs.size());
    EXPECT_EQ(merged.skipped, 1);
    EXPECT_EQ(merged.failed, 0);

    // Resuming: outputs lost (an interrupted run) are made again, the rest skipped.
    fs::remove(tmp.path() / "out" / jpegs[3]);
    fs::remove(tmp.path() / "out" / jpegs[8]);
    const ChildResult resumed = RunProgram("/bin/sh", {"-c", recipe, cli, "--skip-existing"}, tmp.path().string());
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    const Report again = Merge(resumed.out);
    EXPECT_EQ(again.written, 2);
    EXPECT_EQ(again.statuses.at(jpegs[3]), "written");
    EXPECT_EQ(again.statuses.at(jpegs[8]), "written");
    EXPECT_EQ(again.skipped, jpegs.size() - 2 + 1);
    EXPECT_TRUE(FileTree(tmp.path() / "out" / "photos") == plainTree);
}

} // namespace
