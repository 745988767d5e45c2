// The output file: header rows from the container's links, then the codec stream
// behind its skipped leading segments.
#include "imgData.h"
#include "jpegFixtures.h"
#include "testSupport.h"

#include <filesystem>
#include <gtest/gtest.h>

using fixtures::FillerSegment;
using fixtures::Segment;
using testsupport::ReadFileBytes;
using testsupport::TempDir;

namespace {

const std::string SOI("\xFF\xD8", 2);
const std::string DQT = FillerSegment(0xDB, 67);
const std::string BODY = DQT + "\xFF\xC0 rest of the stream";

std::string WriteAndRead(TimgData& meta, const std::string& codec, const TempDir& dir)
{
    const std::string path = dir.file("out.jpg");
    meta.WriteJpegFile(CodecStream{codec, 8, 8}, path, true);
    return ReadFileBytes(path);
}

tSection& Fill(TimgData& meta, int n, const std::string& segment)
{
    tSection& s = meta.Slot(n);
    s.marker = static_cast<uint8_t>(segment[1]);
    s.content = segment.substr(2);
    s.length = static_cast<int32_t>(s.content.size());
    meta.sectionCount = std::max(meta.sectionCount, n);
    return s;
}

} // namespace

TEST(JpegWriter, HeaderRowsFollowTheLinksInAFixedOrder)
{
    TempDir dir;
    const std::string exif = fixtures::MinimalExifSegment(), app0 = FillerSegment(0xE0, 14);
    const std::string iptc = Segment(0xED, std::string("Photoshop 3.0\0", 14)), com = Segment(0xFE, "note");
    const std::string codec = SOI + BODY;

    TimgData none(255);
    EXPECT_EQ(WriteAndRead(none, codec, dir), SOI + BuiltInJfifSegment + BODY);
    // The built-in segment is whole: an APP0 whose length field covers exactly its bytes.
    ASSERT_GE(BuiltInJfifSegment.size(), 4u);
    EXPECT_EQ(BuiltInJfifSegment.substr(0, 2), "\xFF\xE0");
    EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(BuiltInJfifSegment[2]) * 256 + static_cast<uint8_t>(BuiltInJfifSegment[3])),
              BuiltInJfifSegment.size() - 2);

    TimgData all(255);
    // Slots in source order COM, APP13, APP0, APP1: the output order does not follow them.
    all.commentSection = &Fill(all, 1, com);
    all.iptcSection = &Fill(all, 2, iptc);
    all.headerSection = &Fill(all, 3, app0);
    all.exifSection = &Fill(all, 4, exif);
    EXPECT_EQ(WriteAndRead(all, codec, dir), SOI + exif + iptc + com + BODY); // no APP0 beside EXIF

    all.exifSection = nullptr;
    EXPECT_EQ(WriteAndRead(all, codec, dir), SOI + app0 + iptc + com + BODY);

    // A section is written from its content alone: a stale length field is not consulted.
    all.headerSection->length = 3;
    EXPECT_EQ(WriteAndRead(all, codec, dir), SOI + app0 + iptc + com + BODY);
}

TEST(JpegWriter, StoreCommentBuildsTheSegment)
{
    TempDir dir;
    TimgData meta(255);
    meta.StoreComment("");
    EXPECT_EQ(WriteAndRead(meta, SOI + BODY, dir), SOI + BuiltInJfifSegment + std::string("\xFF\xFE\x00\x02", 4) + BODY);

    const std::string text(300, 'c');
    meta.StoreComment(text); // overwrites the same section in place
    EXPECT_EQ(meta.sectionCount, 1);
    EXPECT_EQ(meta.commentSection->length, 302);
    EXPECT_EQ(meta.commentSection->content, std::string("\x01\x2E", 2) + text);
    EXPECT_EQ(meta.commentSection->marker, 0xFE);

    // A text with bytes above 127 is stored unchanged (single-byte characters).
    meta.StoreComment("\xA9 2016");
    EXPECT_EQ(meta.commentSection->content, std::string("\x00\x08\xA9 2016", 8));
}

TEST(JpegWriter, SkipRuleRemovesOnlyTheLeadingSegmentsOfItsSequence)
{
    const std::string app0 = FillerSegment(0xE0, 14), app1 = FillerSegment(0xE1, 30), app2 = FillerSegment(0xE2, 5);
    const std::string app13 = FillerSegment(0xED, 9), com = Segment(0xFE, "c"), app14 = FillerSegment(0xEE, 12);
    struct Case {
        const char* what;
        std::string codec;
        std::string kept;
    };
    const Case cases[] = {
        {"fresh encoding", SOI + app0 + BODY, BODY},
        {"source as loaded", SOI + app0 + app1 + app13 + com + BODY, BODY},
        {"APP13 behind APP2 stays", SOI + app0 + app1 + app2 + app13 + BODY, app13 + BODY},
        {"APP0 behind APP1 stays", SOI + app1 + app0 + BODY, app0 + BODY},
        {"all eight checks match", SOI + app0 + app2 + app1 + app13 + com + app1 + app2 + app14 + BODY, BODY},
        {"no leading segments", SOI + BODY, BODY},
        {"SOI only", SOI, ""},
        {"empty stream", "", ""},
        {"three bytes", SOI + "\xFF", "\xFF"},
        {"length past the end", SOI + std::string("\xFF\xE0\xFF\xF0", 4) + "short", ""},
    };
    TempDir dir;
    for (const Case& c : cases) {
        TimgData meta(255);
        EXPECT_EQ(WriteAndRead(meta, c.codec, dir), SOI + BuiltInJfifSegment + c.kept) << c.what;
    }
}

TEST(JpegWriter, AFailedWriteLeavesNoFileUnderTheOutputName)
{
    TempDir dir;
    TimgData meta(255);
    const std::string codec = SOI + BODY;

    // The folder does not exist: the file cannot be created, and the failure says why.
    try {
        meta.WriteJpegFile(CodecStream{codec, 8, 8}, dir.file("nope/out.jpg"), true);
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).ends_with(". No such file or directory")) << e.what();
    }

    // The output name is taken by a folder: the rename fails after the data were written.
    std::filesystem::create_directory(dir.file("taken.jpg"));
    std::filesystem::create_directory(dir.file("taken.jpg/inner"));
    EXPECT_THROW(meta.WriteJpegFile(CodecStream{codec, 8, 8}, dir.file("taken.jpg"), true), std::runtime_error);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(entries, 1); // only the folder: no temporary file left behind

    // An existing output is replaced whole.
    const std::string out = dir.file("out.jpg");
    testsupport::WriteFileBytes(out, std::string(5000, 'o'));
    meta.WriteJpegFile(CodecStream{codec, 8, 8}, out, true);
    EXPECT_EQ(ReadFileBytes(out), SOI + BuiltInJfifSegment + BODY);
}
