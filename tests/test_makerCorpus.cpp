// Maker notes of the corpus files whose camera is one of the nine makers.
#include "exifCorpus.h"
#include "imageInfo.h"
#include "imgData.h"
#include "manifestJson.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

const std::set<std::string> MakerPrefixes = {"NIKON", "OLYMP", "CASIO", "FUJIF", "CANON", "SEIKO", "SANYO", "MINOL"};

// Files with a maker note whose camera make is one of the nine makers'.
std::vector<exifcorpus::CorpusFile> MakerFiles(const std::vector<exifcorpus::CorpusFile>& all)
{
    std::vector<exifcorpus::CorpusFile> files;
    for (const exifcorpus::CorpusFile& f : all) {
        using lenient::Member;
        if (MakerPrefixes.count(lenient::Text(Member(f.record, "maker_note"), "make_prefix5")) &&
            !Member(Member(f.record, "tiff_walk"), "maker_note").is_null())
            files.push_back(f);
    }
    return files;
}

// Notes in a layout the interpreter does not know: recognised and walked, but no entry
// matches a table row.
const std::map<std::string, std::string> NoKnownTags = {
    {"real/exif-samples/tests/28-hex_value.jpg",
     "a little-endian Canon note inside big-endian EXIF data, read in the EXIF order"},
    {"real/exiftool/Olympus2.jpg", "a newer \"OLYMPUS\\0II\" note with a header of its own, read in the older layout"},
};

std::string Quoted(const std::string& s)
{
    std::string q = "'";
    for (const char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace

TEST(MakerCorpus, NineMakersAreRecognisedAndTheirTagsListed)
{
    const auto all = exifcorpus::AllFiles();
    if (!exifcorpus::CorpusAvailable(all))
        GTEST_SKIP() << "corpus missing";
    const auto files = MakerFiles(all);
    ASSERT_GE(files.size(), 30u);

    std::set<std::string> prefixesSeen;
    for (const exifcorpus::CorpusFile& f : files) {
        SCOPED_TRACE(f.name);
        TimgData data;
        EXPECT_TRUE(data.ParseFile(f.path));
        ASSERT_NE(data.exifInfo, nullptr);
        const TImageInfo& info = *data.exifInfo;
        EXPECT_EQ(static_cast<int64_t>(info.makerNoteBytes.size()),
                  f.record.at("tiff_walk").at("maker_note").at("length").get<int64_t>());
        EXPECT_TRUE(info.makerResult);
        EXPECT_FALSE(info.makerTrace.empty());
        int makerTags = 0;
        for (int i = 0; i < info.tagCount; ++i)
            makerTags += info.tags[static_cast<size_t>(i)].origin == 1;
        if (!NoKnownTags.count(f.name)) {
            EXPECT_GT(makerTags, 0) << info.makerTrace;
        }
        prefixesSeen.insert(f.record.at("maker_note").at("make_prefix5").get<std::string>());
    }
    EXPECT_EQ(prefixesSeen, MakerPrefixes);
}

TEST(MakerCorpus, ShowMetadataListsMakerLinesAndTags)
{
    const std::string file = (testsupport::CorpusDir() / "real/exif-samples/exif-org/canon-ixus.jpg").string();
    VARNOTTE_REQUIRE(std::filesystem::exists(file), "corpus missing at " << testsupport::CorpusDir());
    testsupport::TempDir dir;
    const std::string out = dir.file("out.json");
    const int raw = std::system(
        (Quoted(testsupport::CliPath()) + " --show-metadata --json " + Quoted(file) + " >" + Quoted(out)).c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    ASSERT_EQ(WEXITSTATUS(raw), 0);
    const Json doc = Json::parse(testsupport::ReadFileBytes(out));
    ASSERT_EQ(doc.size(), 1u);
    const Json& report = doc[0];
    EXPECT_EQ(report.at("exif").at("makerResult"), true);

    // The library's own reading of the same file is what the command shows.
    TimgData data;
    ASSERT_TRUE(data.ParseFile(file));
    const TImageInfo& info = *data.exifInfo;

    std::vector<std::string> expectedLines;
    for (size_t from = 0; from < info.makerTrace.size();) {
        size_t to = info.makerTrace.find("\r\n", from);
        to = to == std::string::npos ? info.makerTrace.size() : to;
        if (to > from)
            expectedLines.push_back(info.makerTrace.substr(from, to - from));
        from = to + 2;
    }
    const auto lines = report.at("makerNotes").get<std::vector<std::string>>();
    EXPECT_EQ(lines, expectedLines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Macro mode = Normal"), lines.end());

    std::map<std::string, std::string> makerTags;
    for (const Json& t : report.at("tags"))
        if (t.at("origin") == "maker-note")
            makerTags[t.at("name").get<std::string>()] = t.at("text").get<std::string>();
    EXPECT_EQ(makerTags["Macro mode"], "Normal");
    EXPECT_EQ(makerTags["ImageType"], "\"IMG:JPEG file\"");
    EXPECT_EQ(makerTags["White balance"], "Auto");
    EXPECT_TRUE(makerTags.count("ExposureInfo1"));
    int listed = 0;
    for (int i = 0; i < info.tagCount; ++i)
        listed += info.tags[static_cast<size_t>(i)].origin == 1;
    EXPECT_EQ(static_cast<int>(makerTags.size()), listed); // names are unique in this note
}
