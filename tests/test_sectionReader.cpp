// The container's section scan: which segments land in slots and which get linked.
#include "exifCore.h"
#include "jpegFixtures.h"
#include "testSupport.h"

#include <gtest/gtest.h>

using fixtures::FillerSegment;
using fixtures::MinimalExifSegment;
using fixtures::Segment;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

const std::string SOI("\xFF\xD8", 2);
const std::string SOS = Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
const std::string EOI("\xFF\xD9", 2);

struct ScanResult {
    bool ok;
    std::string errorText;
};

class SectionReader : public ::testing::Test {
protected:
    TempDir dir;
    TimgData meta{255};

    ScanResult Read(const std::string& bytes, const std::string& name = "a.jpg")
    {
        const std::string path = dir.file(name);
        WriteFileBytes(path, bytes);
        const bool ok = meta.ParseFile(path);
        return {ok, meta.errorText};
    }
    int SlotOf(const tSection* s) const { return s ? static_cast<int>(s - meta.sections.data()) + 1 : 0; }
};

} // namespace

TEST_F(SectionReader, FillBytesBeforeAMarkerAreSkipped)
{
    const auto r = Read(SOI + "\xFF\xFF" + MinimalExifSegment() + SOS);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.errorText, "<none>");
    ASSERT_TRUE(meta.ExifPresent());
    EXPECT_EQ(meta.exifSection->marker, 0xE1);
    EXPECT_EQ(SlotOf(meta.exifSection), 1);
    EXPECT_EQ(meta.sectionCount, 2); // APP1 and SOS
}

TEST_F(SectionReader, NoMetadataInTheFirstFourSegmentsStopsAfterTheFifth)
{
    const auto r = Read(SOI + FillerSegment(0xE0, 14) + FillerSegment(0xDB, 65) + FillerSegment(0xDB, 65) +
                        FillerSegment(0xC0, 15) + FillerSegment(0xC4, 20) + FillerSegment(0xFE, 3) + SOS);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errorText, "Not an EXIF file");
    EXPECT_EQ(meta.sectionCount, 5);
    EXPECT_EQ(SlotOf(meta.headerSection), 1);
    EXPECT_FALSE(meta.CommentPresent()); // the COM behind the fifth segment is never reached
}

TEST_F(SectionReader, ExifAsFifthSegmentIsLinkedWhenACommentCameFirst)
{
    const auto r = Read(SOI + FillerSegment(0xE0, 14) + Segment(0xFE, "hi") + FillerSegment(0xDB, 65) +
                        FillerSegment(0xDB, 65) + MinimalExifSegment() + SOS);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(SlotOf(meta.exifSection), 5);
    EXPECT_EQ(SlotOf(meta.commentSection), 2);
    EXPECT_NE(meta.exifInfo, nullptr);
}

TEST_F(SectionReader, FirstApp1IsTheExifSectionWhateverItHolds)
{
    const std::string xmp = Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33));
    const auto r = Read(SOI + xmp + MinimalExifSegment() + SOS);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.errorText, "<none>"); // "Incorrect Exif header" during the scan, replaced at the end
    ASSERT_TRUE(meta.ExifPresent());
    EXPECT_EQ(meta.exifSection->content, xmp.substr(2));
    EXPECT_NE(meta.exifInfo, nullptr);
    EXPECT_EQ(meta.sectionCount, 2); // the real EXIF APP1 took no slot: XMP and SOS
    EXPECT_EQ(meta.Slot(2).marker, 0xDA);
}

TEST_F(SectionReader, LaterApp1SegmentsTakeNoSlot)
{
    std::string bytes = SOI + MinimalExifSegment();
    for (int i = 0; i < 7; ++i)
        bytes += FillerSegment(0xE1, 10 + i);
    const auto r = Read(bytes + FillerSegment(0xDB, 65) + SOS);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(meta.sectionCount, 3); // EXIF, DQT, SOS
    EXPECT_EQ(meta.Slot(2).marker, 0xDB);
}

TEST_F(SectionReader, WhichOfTwoSegmentsIsLinked)
{
    const std::string com1 = Segment(0xFE, "one"), com2 = Segment(0xFE, "two");
    const std::string app0a = FillerSegment(0xE0, 5), app0b = FillerSegment(0xE0, 6);
    const std::string iptc1 = Segment(0xED, "Photoshop 3.0 A"), iptc2 = Segment(0xED, "Photoshop 3.0 B");
    const auto r = Read(SOI + com1 + app0a + iptc1 + com2 + app0b + iptc2 + SOS);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(meta.commentSection->content, com2.substr(2));  // a later COM replaces an earlier one
    EXPECT_EQ(meta.headerSection->content, app0b.substr(2));  // so does a later APP0
    EXPECT_EQ(meta.iptcSection->content, iptc1.substr(2));    // but the first APP13 stays linked
    EXPECT_NE(meta.iptcInfo, nullptr);
    EXPECT_EQ(meta.sectionCount, 7);
}

TEST_F(SectionReader, TwentySlotsAtMostAndACommentAddedLaterTakesSlot21)
{
    std::string bytes = SOI + Segment(0xFE, "first");
    for (int i = 0; i < 25; ++i)
        bytes += FillerSegment(0xE2, 4);
    const auto r = Read(bytes + SOS);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(meta.sectionCount, 20);
    meta.commentSection = nullptr;
    meta.StoreComment("new");
    EXPECT_EQ(SlotOf(meta.commentSection), 21);
    EXPECT_EQ(meta.sectionCount, 21);
}

TEST_F(SectionReader, ExifHeaderFaultsKeepTheSectionLinked)
{
    const std::string payloads[] = {
        std::string("Exig\0\0II\x2A\x00\x08\x00\x00\x00", 14), // wrong signature
        std::string("Exif\0\0XX\x2A\x00\x08\x00\x00\x00", 14), // wrong byte-order mark
        std::string("Exif", 4),                                    // too short for either
    };
    for (const std::string& payload : payloads) {
        const auto r = Read(SOI + Segment(0xE1, payload) + SOS);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.errorText, "<none>");
        EXPECT_TRUE(meta.ExifPresent());
        EXPECT_NE(meta.exifInfo, nullptr);
        EXPECT_EQ(meta.exifInfo->tagCount, 0);
    }
}

TEST_F(SectionReader, ExtensionDecidesTheFormatPath)
{
    const std::string jpeg = SOI + Segment(0xFE, "c") + SOS;
    struct Case {
        const char* name;
        bool ok;
        const char* status;
    };
    const Case cases[] = {
        {"upper.JPG", true, "<none>"}, {"b.jpeg", true, "<none>"}, {"c.Jpe", true, "<none>"},
        {"d.jfif", false, "Not an EXIF file"}, {"noext", false, "Not an EXIF file"},
    };
    for (const Case& c : cases) {
        const auto r = Read(jpeg, c.name);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.errorText, c.status) << c.name;
    }
}

TEST_F(SectionReader, FailuresAndTheirStatusTexts)
{
    EXPECT_FALSE(meta.ParseFile(dir.file("missing.jpg")));
    EXPECT_EQ(meta.errorText, "");

    EXPECT_FALSE(Read("GIF89a........").ok);
    EXPECT_EQ(meta.errorText, "Not an EXIF file");

    EXPECT_FALSE(Read("").ok);
    EXPECT_EQ(meta.errorText, "Not an EXIF file");
}

TEST_F(SectionReader, TheEndOfTheFileEndsTheScanLikeEoi)
{
    // Cut inside the second segment's payload: the first stays, the cut one is not linked.
    const std::string full = SOI + Segment(0xFE, "kept") + Segment(0xED, std::string(100, 'i')) + SOS;
    auto r = Read(full.substr(0, full.size() - SOS.size() - 40));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(meta.CommentPresent());
    EXPECT_FALSE(meta.IptcPresent());

    // Fill bytes up to the end of the file.
    r = Read(SOI + Segment(0xFE, "x") + std::string(1000, '\xFF'));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(meta.sectionCount, 1);

    // A file of 0xFF bytes only.
    r = Read(std::string(4096, '\xFF'));
    EXPECT_FALSE(r.ok);
}

TEST_F(SectionReader, LengthFieldBelowTwoEndsTheScan)
{
    for (const char* bad : {"\xFF\xE2\x00\x00", "\xFF\xE2\x00\x01"}) {
        const auto r = Read(SOI + Segment(0xFE, "c") + std::string(bad, 4) + Segment(0xED, "never") + SOS);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(meta.sectionCount, 1);
        EXPECT_FALSE(meta.IptcPresent());
    }
}

TEST_F(SectionReader, ResetReleasesTheParsedObjects)
{
    ASSERT_TRUE(Read(SOI + MinimalExifSegment() + Segment(0xED, "Photoshop 3.0") + SOS).ok);
    ASSERT_NE(meta.exifInfo, nullptr);
    ASSERT_NE(meta.iptcInfo, nullptr);
    EXPECT_GT(meta.sourceSize, 0);
    EXPECT_EQ(meta.sourcePath, dir.file("a.jpg"));
    meta.Reset();
    EXPECT_EQ(meta.exifInfo, nullptr);
    EXPECT_EQ(meta.iptcInfo, nullptr);
    EXPECT_FALSE(meta.MetadataPresent());
    EXPECT_EQ(meta.sectionCount, 0);
    EXPECT_EQ(meta.sourceSize, 0);
    EXPECT_TRUE(meta.sourcePath.empty());
}

TEST_F(SectionReader, TiffFileIsReadFromOffsetEightWhateverItsHeaderSays)
{
    std::string tiff("MM\x00\x2A\x00\x00\x01\x00", 8); // header names offset 256
    tiff += "ABCDEFGH";
    const auto r = Read(tiff, "x.TIFF");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.errorText, "<none>");
    EXPECT_FALSE(meta.readingTiff);
    ASSERT_EQ(meta.sectionCount, 1);
    ASSERT_EQ(SlotOf(meta.exifSection), 1);
    const std::string& content = meta.exifSection->content;
    ASSERT_EQ(content.size(), static_cast<size_t>(TiffReadSize));
    EXPECT_EQ(content.substr(0, 8), "ABCDEFGH");
    EXPECT_EQ(content[8], '\0'); // what the file does not supply
    ASSERT_NE(meta.exifInfo, nullptr);
    EXPECT_TRUE(meta.exifInfo->tiffSource);
    EXPECT_TRUE(meta.exifInfo->bigEndian);
    EXPECT_FALSE(meta.bigEndian); // the container's own order is not set on this path

    EXPECT_FALSE(Read("XX\x2A\x00", "y.nef").ok);
    EXPECT_EQ(meta.errorText, "Not an EXIF file");
}

TEST(EndianReader, ReadsAndWritesInBothOrdersAndStaysInsideTheBuffer)
{
    tEndInd r;
    r.SetBuffer(std::string("\x01\x02\xFF\xFF\xFF\xFF", 6));
    r.bigEndian = true;
    EXPECT_EQ(r.Read16(1), 0x0102);
    EXPECT_EQ(r.Read32(3), -1);
    r.bigEndian = false;
    EXPECT_EQ(r.Read16(1), 0x0201);
    EXPECT_EQ(r.Read32(1), static_cast<int32_t>(0xFFFF0201u));
    // Bytes outside the buffer read as 0.
    EXPECT_EQ(r.Read16(6), 0x00FF);
    EXPECT_EQ(r.Read32(0), static_cast<int32_t>(0xFF020100u));
    EXPECT_EQ(r.Read32(100), 0);
    EXPECT_EQ(r.Read32(-5), 0);

    std::string target(6, '\0');
    r.bigEndian = true;
    r.Write32(target, 0x01020304, 2);
    EXPECT_EQ(target, std::string("\x00\x01\x02\x03\x04\x00", 6));
    r.bigEndian = false;
    r.Write32(target, 0x0A0B0C0D, 4); // the last byte would fall outside: not written
    EXPECT_EQ(target, std::string("\x00\x01\x02\x0D\x0C\x0B", 6));
}
