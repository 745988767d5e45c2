// The segment walk over a byte stream, the ICC profile segments it finds, and the
// splice that puts a source's own segments around a transcoded image.
#include "imgData.h"
#include "jpegFixtures.h"
#include "jpegInspect.h"
#include "jpegSegments.h"
#include "jpegTranscode.h"

#include <gtest/gtest.h>

using fixtures::Segment;

namespace {

const std::string SOI("\xFF\xD8", 2);
const std::string SosAndData = std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) + "data\xFF\xD9";

std::string IccChunk(int sequence, int count, const std::string& data)
{
    return Segment(0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(sequence) + static_cast<char>(count) + data);
}

} // namespace

TEST(JpegSegments, WalkFindsEverySegmentUpToTheScan)
{
    const std::string app0 = Segment(0xE0, "JFIF");
    const std::string app1 = Segment(0xE1, "Exif");
    const std::string dqt = Segment(0xDB, std::string(65, '\1'));
    const std::string stream = SOI + app0 + "\xFF\xFF" + app1 + dqt + SosAndData;
    const JpegSegmentWalk walk = WalkJpegSegments(stream);
    EXPECT_TRUE(walk.reachedScan);
    ASSERT_EQ(walk.segments.size(), 3u);
    EXPECT_EQ(walk.segments[0].offset, 2u);
    EXPECT_EQ(walk.segments[0].marker, 0xE0);
    EXPECT_EQ(walk.segments[0].size, app0.size());
    // Behind two fill bytes: the segment starts at the FF right before its code.
    EXPECT_EQ(walk.segments[1].offset, 2 + app0.size() + 2);
    EXPECT_EQ(stream.substr(walk.segments[1].offset, walk.segments[1].size), app1);
    EXPECT_EQ(walk.segments[2].marker, 0xDB);

    struct Broken {
        const char* label;
        std::string bytes;
    } broken[] = {
        {"no SOI", app0 + SosAndData},
        {"length beyond the end", SOI + app0 + std::string("\xFF\xE1\x40\x00", 4) + "short"},
        {"length below 2", SOI + std::string("\xFF\xE1\x00\x01", 4) + SosAndData},
        {"a restart marker before the scan", SOI + app0 + "\xFF\xD0" + SosAndData},
        {"cut inside the marker", SOI + app0 + "\xFF"},
    };
    for (const Broken& b : broken) {
        const JpegSegmentWalk w = WalkJpegSegments(b.bytes);
        EXPECT_FALSE(w.reachedScan) << b.label;
    }
}

TEST(JpegSegments, IccSegmentsComeWholeAndInFileOrderAsTheyStand)
{
    // Chunk 2 before chunk 1, and a third that claims a count of 3: copied, not mended.
    const std::string second = IccChunk(2, 2, "second part");
    const std::string first = IccChunk(1, 2, "first part");
    const std::string stray = IccChunk(3, 3, "stray");
    const std::string stream = SOI + Segment(0xE0, "JFIF") + second + Segment(0xE2, std::string("FPXR\0other", 10)) +
                               Segment(0xE1, "Exif") + first + Segment(0xE2, std::string("ICC_PROFILX\0\1\1", 14)) +
                               stray + Segment(0xDB, std::string(65, '\1')) + SosAndData + IccChunk(1, 1, "late");
    const std::vector<std::string_view> found = IccProfileSegments(stream);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0], second);
    EXPECT_EQ(found[1], first);
    EXPECT_EQ(found[2], stray);
    EXPECT_TRUE(IccProfileSegments(SOI + Segment(0xE0, "JFIF") + SosAndData).empty());
}

TEST(JpegSegments, SpliceKeepsTheSourceSegmentsWhereTheyStood)
{
    // A comment behind the first quantisation table stays there.
    const std::string encoded = fixtures::EncodedJpeg(32, 24);
    const JpegSegmentWalk plain = WalkJpegSegments(encoded);
    ASSERT_EQ(plain.segments[1].marker, 0xDB);
    const size_t afterFirstDqt = plain.segments[1].offset + plain.segments[1].size;
    const std::string comment = Segment(0xFE, "late comment");
    const std::string exif = fixtures::MinimalExifSegment();
    const std::string icc = IccChunk(1, 1, "profile");
    std::string source = fixtures::WithLeadingSegments(encoded, {Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14)), exif, icc});
    const size_t shift = source.size() - encoded.size();
    source.insert(afterFirstDqt + shift, comment);

    const std::string coded = TranscodeCoefficients(source, {.optimizeCoding = true}, TCodecLimits{});
    const std::optional<std::string> spliced = SpliceCodedImage(source, coded);
    ASSERT_TRUE(spliced);
    const size_t headEnd = plain.segments[1].offset + shift; // the source's first DQT
    EXPECT_EQ(spliced->substr(0, headEnd), source.substr(0, headEnd));

    std::vector<int> markers;
    for (const JpegSegment& s : WalkJpegSegments(*spliced).segments)
        markers.push_back(s.marker);
    EXPECT_EQ(markers, (std::vector<int>{0xE0, 0xE1, 0xE2, 0xDB, 0xDB, 0xFE, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4}));
    EXPECT_NE(spliced->find(comment), std::string::npos);
    EXPECT_TRUE(testsupport::DecodeSamplesWithLibjpeg(*spliced).samples ==
                testsupport::DecodeSamplesWithLibjpeg(source).samples);

    EXPECT_FALSE(SpliceCodedImage(source.substr(0, headEnd), coded)) << "source cut before its scan";
    EXPECT_FALSE(SpliceCodedImage(source, coded.substr(0, 40))) << "coded stream cut before its scan";
}
