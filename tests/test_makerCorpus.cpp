// Maker notes of the corpus files whose camera is one of the nine makers.
#include "imageInfo.h"
#include "imgData.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct MakerFile {
    fs::path path;
    std::string family;
    std::string prefix;
};

// The records of a manifest whose maker note belongs to one of the nine makers. The
// manifest is a JSON list with one record per file; each record opens with its "path"
// key at two blanks of indentation, which is all the structure needed here.
std::vector<MakerFile> MakerFiles(const fs::path& folder)
{
    static const std::set<std::string> families = {"nikon", "olympus", "casio", "fujifilm", "canon",
                                                   "seiko", "sanyo",   "minolta"};
    const std::string text = testsupport::ReadFileBytes((folder / "manifest.json").string());
    static const std::regex recordStart("\n  \"path\": \"([^\"]+)\"");
    static const std::regex family("\"family\": \"([a-z]+)\"");
    static const std::regex prefix("\"make_prefix5\": \"([^\"]*)\"");
    std::vector<MakerFile> files;
    std::vector<std::smatch> starts;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), recordStart); it != std::sregex_iterator(); ++it)
        starts.push_back(*it);
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t from = static_cast<size_t>(starts[i].position(0));
        const size_t to = i + 1 < starts.size() ? static_cast<size_t>(starts[i + 1].position(0)) : text.size();
        const std::string record = text.substr(from, to - from);
        std::smatch f, p;
        if (std::regex_search(record, f, family) && families.count(f[1]) &&
            std::regex_search(record, p, prefix))
            files.push_back({folder / starts[i][1].str(), f[1], p[1]});
    }
    return files;
}

} // namespace

TEST(MakerCorpus, NineMakersAreRecognisedAndTheirTagsListed)
{
    const fs::path corpus = testsupport::CorpusDir();
    if (!fs::exists(corpus / "real" / "manifest.json")) {
        if (testsupport::CorpusRequired())
            FAIL() << "corpus missing at " << corpus;
        GTEST_SKIP() << "corpus missing at " << corpus;
    }
    std::vector<MakerFile> files = MakerFiles(corpus / "real");
    for (MakerFile& f : MakerFiles(corpus / "synthetic"))
        files.push_back(f);
    ASSERT_GE(files.size(), 30u) << "the corpus holds maker notes of all nine kinds";

    // Notes in a layout the interpreter does not know: recognised and walked, but no
    // entry matches a table row.
    const std::map<std::string, std::string> noKnownTags = {
        {"28-hex_value.jpg", "a little-endian Canon note inside big-endian EXIF data, read in the EXIF order"},
        {"Olympus2.jpg", "the newer \"OLYMPUS\\0II\" note with its own TIFF header, read in the older layout"},
    };

    std::set<std::string> familiesSeen;
    for (const MakerFile& f : files) {
        SCOPED_TRACE(f.path.string());
        TimgData data;
        EXPECT_TRUE(data.ParseFile(f.path.string()));
        ASSERT_NE(data.exifInfo, nullptr);
        const TImageInfo& info = *data.exifInfo;
        EXPECT_FALSE(info.makerNoteBytes.empty());
        EXPECT_TRUE(info.makerResult);
        int makerTags = 0;
        for (int i = 0; i < info.tagCount; ++i)
            makerTags += info.tags[static_cast<size_t>(i)].origin == 1;
        EXPECT_FALSE(info.makerTrace.empty());
        if (!noKnownTags.count(f.path.filename().string())) {
            EXPECT_GT(makerTags, 0) << info.makerTrace;
        }
        familiesSeen.insert(f.family);
    }
    EXPECT_EQ(familiesSeen.size(), 8u); // both Nikon forms count as one family
}
