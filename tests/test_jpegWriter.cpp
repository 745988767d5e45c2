// The output file: the header rows, then the source's other segments as far as the
// image data keep them, then the image data.
#include "imgData.h"
#include "jpegFixtures.h"
#include "jpegSegments.h"
#include "testSupport.h"

#include <gtest/gtest.h>

using fixtures::FillerSegment;
using fixtures::Segment;

namespace {

const std::string SOI("\xFF\xD8", 2);
const std::string DQT = FillerSegment(0xDB, 67);
const std::string SOF = Segment(0xC0, std::string("\x08\x00\x08\x00\x08\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 15));
const std::string SCAN = Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) + "scan\xFF\xD9";
const std::string BODY = DQT + SOF + SCAN;

class Writer : public ::testing::Test {
protected:
    testsupport::TempDir dir;

    // A container that read source from a file.
    std::unique_ptr<TimgData> Read(const std::string& source)
    {
        const std::string path = dir.file("source.jpg");
        testsupport::WriteFileBytes(path, source);
        auto meta = std::make_unique<TimgData>();
        meta->ParseFile(path);
        return meta;
    }
    static std::string Written(TimgData& meta, const std::string& data,
                               ImageDataOrigin origin = ImageDataOrigin::Source)
    {
        std::string out;
        meta.WriteJpeg(CodecStream{data, 8, 8, origin}, [&out](std::string_view bytes) { out += bytes; }, true);
        return out;
    }
};

} // namespace

TEST_F(Writer, HeaderRowsFollowTheLinksInAFixedOrder)
{
    const std::string exif = fixtures::MinimalExifSegment(), app0 = FillerSegment(0xE0, 14);
    const std::string iptc = Segment(0xED, std::string("Photoshop 3.0\0", 14)), com = Segment(0xFE, "note");

    EXPECT_EQ(Written(*Read(SOI + BODY), SOI + BODY), SOI + BuiltInJfifSegment + BODY);
    // The built-in segment is whole: an APP0 whose length field covers exactly its bytes.
    EXPECT_EQ(BuiltInJfifSegment.substr(0, 2), "\xFF\xE0");
    EXPECT_EQ(static_cast<size_t>(static_cast<uint8_t>(BuiltInJfifSegment[2]) * 256 + static_cast<uint8_t>(BuiltInJfifSegment[3])),
              BuiltInJfifSegment.size() - 2);

    // Source order COM, APP13, APP0, APP1: the rows do not follow it, and the header
    // is not written beside the EXIF.
    const std::string source = SOI + com + iptc + app0 + exif + BODY;
    EXPECT_EQ(Written(*Read(source), source), SOI + exif + iptc + com + BODY);
    const std::string noExif = SOI + com + iptc + app0 + BODY;
    EXPECT_EQ(Written(*Read(noExif), noExif), SOI + app0 + iptc + com + BODY);
}

TEST_F(Writer, StoreCommentBuildsTheSegment)
{
    const auto meta = Read(SOI + BODY);
    meta->StoreComment("");
    EXPECT_EQ(Written(*meta, SOI + BODY), SOI + BuiltInJfifSegment + std::string("\xFF\xFE\x00\x02", 4) + BODY);

    const std::string text(300, 'c');
    meta->StoreComment(text); // overwrites the same section in place
    EXPECT_EQ(meta->sections.size(), 3u); // DQT, SOF and the comment
    EXPECT_EQ(meta->commentSection->length, 302);
    EXPECT_EQ(meta->commentSection->content, std::string("\x01\x2E", 2) + text);
    EXPECT_EQ(meta->commentSection->marker, 0xFE);

    // A text with bytes above 127 is stored unchanged (single-byte characters).
    meta->StoreComment("\xA9 2016");
    EXPECT_EQ(meta->commentSection->content, std::string("\x00\x08\xA9 2016", 8));
}

// What each kind of image data keeps of a source laid out as editors write it.
TEST_F(Writer, SegmentRuleByImageDataAndStrip)
{
    const std::string app0 = Segment(0xE0, std::string("JFIF\0\1\1\0\0\1\0\1\0\0", 14));
    const std::string jfxx = Segment(0xE0, std::string("JFXX\0\x13", 6));
    const std::string xmp = Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33));
    const std::string exif = fixtures::MinimalExifSegment();
    const std::string icc1 = Segment(0xE2, std::string("ICC_PROFILE\0\1\2", 14) + "one");
    const std::string icc2 = Segment(0xE2, std::string("ICC_PROFILE\0\2\2", 14) + "two");
    const std::string mpf = Segment(0xE2, std::string("MPF\0MM\0*", 8));
    const std::string iptc = Segment(0xED, std::string("Photoshop 3.0\0", 14)), iptc2 = Segment(0xED, "second");
    const std::string com1 = Segment(0xFE, "first"), com2 = Segment(0xFE, "last");
    const std::string app12 = Segment(0xEC, "Ducky"), adobe = Segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\1", 12));
    const std::string source =
        SOI + app0 + xmp + icc1 + exif + jfxx + iptc + com1 + app12 + mpf + iptc2 + icc2 + adobe + com2 + BODY;
    // A new encoding brings SOI, its own APP0 and tables; a transcode SOI and tables only.
    const std::string newBody = FillerSegment(0xDB, 60) + SOF + Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) +
                                "new\xFF\xD9";
    const std::string reencoded = SOI + app0 + newBody, transcoded = SOI + newBody;
    struct Case {
        const char* what;
        ImageDataOrigin origin;
        bool strip;
        std::string expected;
    };
    // The header is the last APP0 (the JFXX one); the EXIF takes its row.
    const Case cases[] = {
        {"copy, kept", ImageDataOrigin::Source, false,
         SOI + exif + icc1 + icc2 + iptc + com2 + app0 + xmp + com1 + app12 + mpf + iptc2 + adobe + BODY},
        {"copy, stripped", ImageDataOrigin::Source, true, SOI + BuiltInJfifSegment + icc1 + icc2 + app0 + app12 + mpf + adobe + BODY},
        {"re-encode, kept", ImageDataOrigin::Reencoded, false,
         SOI + exif + icc1 + icc2 + iptc + com2 + xmp + com1 + app12 + iptc2 + newBody},
        {"re-encode, stripped", ImageDataOrigin::Reencoded, true, SOI + BuiltInJfifSegment + icc1 + icc2 + newBody},
        {"transcode, kept", ImageDataOrigin::Transcoded, false,
         SOI + exif + icc1 + icc2 + iptc + com2 + app0 + xmp + com1 + app12 + iptc2 + adobe + newBody},
        {"transcode, stripped", ImageDataOrigin::Transcoded, true,
         SOI + BuiltInJfifSegment + icc1 + icc2 + app0 + app12 + adobe + newBody},
    };
    for (const Case& c : cases) {
        const auto meta = Read(source);
        if (c.strip)
            meta->DropMetadata();
        const std::string data = c.origin == ImageDataOrigin::Source      ? source
                                 : c.origin == ImageDataOrigin::Reencoded ? reencoded
                                                                          : transcoded;
        EXPECT_EQ(Written(*meta, data, c.origin), c.expected) << c.what;
    }

    // Without its ICC profile, and with a stand-in EXIF.
    const auto meta = Read(source);
    meta->DropMetadata();
    meta->DropIccProfile();
    tSection stand;
    stand.marker = 0xE1;
    stand.content = exif.substr(2);
    meta->ReplaceExif(stand);
    EXPECT_EQ(Written(*meta, reencoded, ImageDataOrigin::Reencoded), SOI + exif + newBody);
}

TEST_F(Writer, ImageDataThatAreNoSoundSegmentsAreCopiedAsTheyStand)
{
    const std::string com = Segment(0xFE, "c");
    const std::string cut = std::string("\xFF\xFE\x01\x00", 4) + "cut";
    struct Case {
        const char* what;
        std::string source;
        std::string kept; // behind the header rows, stripped
    };
    const Case cases[] = {
        {"a cut-off segment ends the walk", SOI + DQT + com + cut, DQT + cut},
        {"bytes that are no segment end it", SOI + DQT + "junk" + com, DQT + "junk" + com},
        {"fill bytes before a marker", SOI + DQT + "\xFF\xFF" + com + SCAN, DQT + SCAN},
        {"SOI only", SOI, ""},
        {"empty stream", "", ""},
    };
    for (const Case& c : cases) {
        const auto meta = Read(c.source);
        meta->DropMetadata();
        EXPECT_EQ(Written(*meta, c.source), SOI + BuiltInJfifSegment + c.kept) << c.what;
    }
}

TEST_F(Writer, NoJfifHeaderInFrontOfRgbCodedData)
{
    // An Adobe segment with transform 0 says RGB, wherever it comes from: the source's
    // own segments or the new stream.
    const std::string rgbAdobe = Segment(0xEE, std::string("Adobe\0\x64\0\0\0\0\0", 12));
    const std::string source = SOI + rgbAdobe + BODY;
    EXPECT_EQ(Written(*Read(source), source), SOI + rgbAdobe + BODY);
    EXPECT_EQ(Written(*Read(source), SOI + BODY, ImageDataOrigin::Transcoded), SOI + rgbAdobe + BODY);
    EXPECT_EQ(Written(*Read(SOI + BODY), SOI + rgbAdobe + BODY, ImageDataOrigin::Reencoded), SOI + rgbAdobe + BODY);
    EXPECT_EQ(Written(*Read(SOI + BODY), SOI + BODY, ImageDataOrigin::Reencoded), SOI + BuiltInJfifSegment + BODY);
}
