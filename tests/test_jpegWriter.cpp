// The output file: header rows from the container's links, then the codec stream
// behind its skipped leading segments.
#include "imgData.h"
#include "jpegFixtures.h"

#include <gtest/gtest.h>

using fixtures::FillerSegment;
using fixtures::Segment;

namespace {

const std::string SOI("\xFF\xD8", 2);
const std::string DQT = FillerSegment(0xDB, 67);
const std::string BODY = DQT + "\xFF\xC0 rest of the stream";

std::string Written(TimgData& meta, const std::string& codec, bool dropCodecMetadata = false)
{
    std::string out;
    meta.WriteJpeg(CodecStream{codec, 8, 8}, [&out](std::string_view bytes) { out += bytes; }, true,
                   dropCodecMetadata);
    return out;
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
    const std::string exif = fixtures::MinimalExifSegment(), app0 = FillerSegment(0xE0, 14);
    const std::string iptc = Segment(0xED, std::string("Photoshop 3.0\0", 14)), com = Segment(0xFE, "note");
    const std::string codec = SOI + BODY;

    TimgData none(255);
    EXPECT_EQ(Written(none, codec), SOI + BuiltInJfifSegment + BODY);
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
    EXPECT_EQ(Written(all, codec), SOI + exif + iptc + com + BODY); // no APP0 beside EXIF

    all.exifSection = nullptr;
    EXPECT_EQ(Written(all, codec), SOI + app0 + iptc + com + BODY);

    // A section is written from its content alone: a stale length field is not consulted.
    all.headerSection->length = 3;
    EXPECT_EQ(Written(all, codec), SOI + app0 + iptc + com + BODY);
}

TEST(JpegWriter, StoreCommentBuildsTheSegment)
{
    TimgData meta(255);
    meta.StoreComment("");
    EXPECT_EQ(Written(meta, SOI + BODY), SOI + BuiltInJfifSegment + std::string("\xFF\xFE\x00\x02", 4) + BODY);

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
        {"a code without its FF is no segment", SOI + std::string("\0\xED\x0B\0", 4) + BODY,
         std::string("\0\xED\x0B\0", 4) + BODY},
    };
    for (const Case& c : cases) {
        TimgData meta(255);
        EXPECT_EQ(Written(meta, c.codec), SOI + BuiltInJfifSegment + c.kept) << c.what;
    }
}

TEST(JpegWriter, DroppingCodecMetadataRemovesEveryApp1App13AndComBeforeTheScan)
{
    const std::string app0 = FillerSegment(0xE0, 14), exif = FillerSegment(0xE1, 30), xmp = Segment(0xE1, "xmp");
    const std::string icc = FillerSegment(0xE2, 5), iptc = FillerSegment(0xED, 9), com = Segment(0xFE, "c");
    const std::string adobe = FillerSegment(0xEE, 12), dqt = FillerSegment(0xDB, 67), sof = FillerSegment(0xC0, 15);
    // Behind the scan header a COM-like byte pair is image data and stays.
    const std::string scan = Segment(0xDA, "sos") + std::string("\x12\xFF\x00\xFF\xFE\x00\x03x\xFF\xD9", 11);
    const std::string cut = std::string("\xFF\xFE\x01\x00", 4) + "cut";
    struct Case {
        const char* what;
        std::string codec;
        std::string kept;     // behind the header rows, with dropping
        std::string skipOnly; // behind the header rows, without: the skip rule alone
    };
    const Case cases[] = {
        {"segments the skip rule stops before", SOI + app0 + exif + icc + iptc + xmp + com + adobe + dqt + sof + scan,
         adobe + dqt + sof + scan, iptc + xmp + com + adobe + dqt + sof + scan},
        {"metadata between the tables", SOI + dqt + com + icc + sof + iptc + xmp + scan, dqt + icc + sof + scan,
         dqt + com + icc + sof + iptc + xmp + scan},
        {"fill bytes before a marker", SOI + dqt + "\xFF\xFF" + com + scan, dqt + scan, dqt + "\xFF\xFF" + com + scan},
        {"a fresh encoding is left alone", SOI + app0 + dqt + sof + scan, dqt + sof + scan, dqt + sof + scan},
        {"a cut-off segment ends the look", SOI + dqt + com + cut, dqt + cut, dqt + com + cut},
        {"bytes that are no segment end it", SOI + dqt + "junk" + com, dqt + "junk" + com, dqt + "junk" + com},
    };
    for (const Case& c : cases) {
        TimgData meta(255);
        EXPECT_EQ(Written(meta, c.codec, true), SOI + BuiltInJfifSegment + c.kept) << c.what;
        TimgData kept(255);
        EXPECT_EQ(Written(kept, c.codec, false), SOI + BuiltInJfifSegment + c.skipOnly) << c.what;
    }
}
