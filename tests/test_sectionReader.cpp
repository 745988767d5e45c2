// The container's read: which segments become sections and which get linked.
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

// The start-of-image marker on its own, with no length field, which each fixture file begins with.
const std::string SOI("\xFF\xD8", 2);
// A scan header segment; reading stops at it, so segments placed after it are never sections and
// it is never counted as one.
const std::string SOS = Segment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
const std::string EOI("\xFF\xD9", 2);

// Holds what one parse reports: the ParseFile result and the errorText read right after it.
struct ScanResult {
    bool ok;
    std::string errorText;
};

class SectionReader : public ::testing::Test {
protected:
    TempDir dir;
    TimgData meta;

    // Writes the bytes to a temp file called name and parses it into the fixture's one meta; the
    // loops below rely on each ParseFile replacing whatever the previous parse left in meta.
    ScanResult Read(const std::string& bytes, const std::string& name = "a.jpg")
    {
        const std::string path = dir.file(name);
        WriteFileBytes(path, bytes);
        const bool ok = meta.ParseFile(path);
        return {ok, meta.errorText};
    }
};

} // namespace

TEST_F(SectionReader, FillBytesBeforeAMarkerAreSkipped)
{
    // The stream reads FF FF FF E1: the reader skips the repeated 0xFF bytes and takes E1 as the
    // marker, so the EXIF segment still lands at index 0.
    const auto r = Read(SOI + "\xFF\xFF" + MinimalExifSegment() + SOS);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.errorText, "<none>");
    ASSERT_TRUE(meta.ExifPresent());
    EXPECT_EQ(meta.exifSection->marker, 0xE1);
    EXPECT_EQ(meta.IndexOf(meta.exifSection), 0);
    EXPECT_EQ(meta.sections.size(), 1u); // the scan header is not a section
}

// Every segment before the first scan is a section, wherever and however many; the
// links are the first EXIF APP1, the last APP0, the first APP13 and the last COM.
TEST_F(SectionReader, LinksWhereverTheSegmentsStand)
{
    // An APP1 segment whose payload is an XMP namespace string, not an EXIF header, so it becomes
    // a section but never the EXIF link.
    const std::string xmp = Segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x/>", 33));
    const std::string exif = MinimalExifSegment();
    const std::string com1 = Segment(0xFE, "one"), com2 = Segment(0xFE, "two");
    const std::string app0a = FillerSegment(0xE0, 5), app0b = FillerSegment(0xE0, 6);
    const std::string iptc1 = Segment(0xED, "Photoshop 3.0 A"), iptc2 = Segment(0xED, "Photoshop 3.0 B");
    std::string manyFirst;
    // Twenty-five filler APP2 segments push whatever follows to index 25.
    for (int i = 0; i < 25; ++i)
        manyFirst += FillerSegment(0xE2, 4);
    struct Case {
        const char* what;
        std::string segments;
        size_t count;
        // IndexOf on a link that was never set is expected to give -1.
        int exif, header, iptc, comment; // indexes; -1: none
    };
    // Trace of "two of each": COM 0, APP0 1, IPTC 2, EXIF 3, COM 4, APP0 5, IPTC 6, EXIF 7; the
    // first EXIF gives 3, the last APP0 gives 5, the first IPTC gives 2 and the last COM gives 4.
    // In the last case, an APP1 holding only "Exif" without the rest of its header is not linked.
    const Case cases[] = {
        {"XMP before EXIF", xmp + exif, 2, 1, -1, -1, -1},
        {"EXIF behind tables and ICC",
         app0a + FillerSegment(0xDB, 65) + FillerSegment(0xDB, 65) + FillerSegment(0xC4, 20) +
             FillerSegment(0xE2, 30) + FillerSegment(0xE2, 30) + exif,
         7, 6, 0, -1, -1},
        {"twenty-five segments before the comment", manyFirst + com1, 26, -1, -1, -1, 25},
        {"two of each", com1 + app0a + iptc1 + exif + com2 + app0b + iptc2 + exif, 8, 3, 5, 2, 4},
        {"no EXIF among APP1 segments", xmp + Segment(0xE1, "Exif") + xmp, 3, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        Read(SOI + c.segments + SOS);
        EXPECT_EQ(meta.sections.size(), c.count) << c.what;
        EXPECT_EQ(meta.IndexOf(meta.exifSection), c.exif) << c.what;
        EXPECT_EQ(meta.IndexOf(meta.headerSection), c.header) << c.what;
        EXPECT_EQ(meta.IndexOf(meta.iptcSection), c.iptc) << c.what;
        EXPECT_EQ(meta.IndexOf(meta.commentSection), c.comment) << c.what;
        // The parsed EXIF and IPTC objects must exist exactly when their section is linked, never
        // one without the other.
        EXPECT_EQ(meta.exifInfo != nullptr, c.exif >= 0) << c.what;
        EXPECT_EQ(meta.iptcInfo != nullptr, c.iptc >= 0) << c.what;
    }
    // A comment stored into a file without one comes behind every section.
    Read(SOI + manyFirst + SOS);
    // With 25 sections and no COM segment, the new comment section is appended at index 25.
    meta.StoreComment("new");
    EXPECT_EQ(meta.IndexOf(meta.commentSection), 25);
}

TEST_F(SectionReader, ExifHeaderFaultsKeepTheSectionLinked)
{
    // A byte-order mark that is neither: linked, nothing walked.
    const auto r = Read(SOI + Segment(0xE1, std::string("Exif\0\0XX\x2A\x00\x08\x00\x00\x00", 14)) + SOS);
    // Even with an unreadable byte order the parse succeeds: the section stays linked and exifInfo
    // exists with no tags read.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.errorText, "<none>");
    EXPECT_TRUE(meta.ExifPresent());
    ASSERT_NE(meta.exifInfo, nullptr);
    EXPECT_EQ(meta.exifInfo->tagCount, 0);
}

TEST_F(SectionReader, TheBytesDecideTheFormatNeverTheName)
{
    const std::string jpeg = SOI + Segment(0xFE, "c") + SOS;
    // A little-endian TIFF header pointing at offset 8, followed by a zero directory entry count.
    const std::string tiff = std::string("II\x2A\x00\x08\x00\x00\x00", 8) + std::string(2, '\0');
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        bool tiff;
    };
    // The extension plays no part: JPEG bytes named .tif read as JPEG, and TIFF bytes named .jpg
    // or .nef read as TIFF. BigTIFF's magic is rejected.
    const Case cases[] = {
        {"upper.JPG", jpeg, true, false}, {"d.jfif", jpeg, true, false}, {"noext", jpeg, true, false},
        {"e.tif", jpeg, true, false},     {"f.jpg", tiff, true, true},   {"g.nef", tiff, true, true},
        {"h.jpg", "GIF89a........", false, false},
        {"i.tif", std::string("II\x2B\x00", 4), false, false}, // BigTIFF is not read
    };
    for (const Case& c : cases) {
        const auto r = Read(c.bytes, c.name);
        EXPECT_EQ(r.ok, c.ok) << c.name;
        EXPECT_EQ(r.errorText, c.ok ? "<none>" : "Not an EXIF file") << c.name;
        // tiffSource is set only when the EXIF data came from a bare TIFF file rather than from a
        // JPEG segment.
        EXPECT_EQ(meta.exifInfo && meta.exifInfo->tiffSource, c.tiff) << c.name;
    }
}

TEST_F(SectionReader, FailuresAndTheirStatusTexts)
{
    // A file that cannot be opened fails with an empty errorText, unlike content that is
    // unrecognised.
    EXPECT_FALSE(meta.ParseFile(dir.file("missing.jpg")));
    EXPECT_EQ(meta.errorText, "");

    EXPECT_FALSE(Read("GIF89a........").ok);
    EXPECT_EQ(meta.errorText, "Not an EXIF file");

    // An empty file fails the same way as content in an unknown format.
    EXPECT_FALSE(Read("").ok);
    EXPECT_EQ(meta.errorText, "Not an EXIF file");
}

TEST_F(SectionReader, TheEndOfTheFileEndsTheScanLikeEoi)
{
    // Cut inside the second segment's payload: the first stays, the cut one is not linked.
    const std::string full = SOI + Segment(0xFE, "kept") + Segment(0xED, std::string(100, 'i')) + SOS;
    // Dropping the scan header and 40 more bytes leaves 60 of the IPTC segment's 100 payload
    // bytes; end of file ends the scan without error, and the cut segment is neither kept as IPTC
    // nor linked.
    auto r = Read(full.substr(0, full.size() - SOS.size() - 40));
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(meta.CommentPresent());
    EXPECT_FALSE(meta.IptcPresent());

    // Fill bytes up to the end of the file.
    r = Read(SOI + Segment(0xFE, "x") + std::string(1000, '\xFF'));
    // Trailing 0xFF fill that runs into the end of the file ends the scan like EOI, keeping the
    // one COM section.
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(meta.sections.size(), 1u);

    // A file of 0xFF bytes only.
    r = Read(std::string(4096, '\xFF'));
    // With no SOI at the start, a file of fill bytes is not recognised.
    EXPECT_FALSE(r.ok);
}

TEST_F(SectionReader, LengthFieldBelowTwoEndsTheScan)
{
    // A length of 0 or 1 is smaller than the two bytes of the length field itself, so the scan
    // stops there and the IPTC segment behind it is never read, yet the parse still succeeds.
    for (const char* bad : {"\xFF\xE2\x00\x00", "\xFF\xE2\x00\x01"}) {
        const auto r = Read(SOI + Segment(0xFE, "c") + std::string(bad, 4) + Segment(0xED, "never") + SOS);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(meta.sections.size(), 1u);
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
    // Reset must drop the sections, the links, both parsed objects and the recorded source size
    // and path.
    meta.Reset();
    EXPECT_EQ(meta.exifInfo, nullptr);
    EXPECT_EQ(meta.iptcInfo, nullptr);
    EXPECT_FALSE(meta.MetadataPresent());
    EXPECT_TRUE(meta.sections.empty());
    EXPECT_EQ(meta.sourceSize, 0);
    EXPECT_TRUE(meta.sourcePath.empty());
}

TEST_F(SectionReader, TiffFileIsReadFromOffsetEightWhateverItsHeaderSays)
{
    // The header is big-endian and names a directory at offset 256, past the end of the file; the
    // reader ignores that offset and copies from offset 8, padding with zeros up to TiffReadSize
    // bytes.
    std::string tiff("MM\x00\x2A\x00\x00\x01\x00", 8); // header names offset 256
    tiff += "ABCDEFGH";
    const auto r = Read(tiff, "x.TIFF");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.errorText, "<none>");
    EXPECT_FALSE(meta.readingTiff);
    ASSERT_EQ(meta.sections.size(), 1u);
    ASSERT_EQ(meta.IndexOf(meta.exifSection), 0);
    const std::string& content = meta.exifSection->content;
    ASSERT_EQ(content.size(), static_cast<size_t>(TiffReadSize));
    EXPECT_EQ(content.substr(0, 8), "ABCDEFGH");
    EXPECT_EQ(content[8], '\0'); // what the file does not supply
    ASSERT_NE(meta.exifInfo, nullptr);
    EXPECT_TRUE(meta.exifInfo->tiffSource);
    EXPECT_TRUE(meta.exifInfo->bigEndian);
    EXPECT_FALSE(meta.bigEndian); // the container's own order is not set on this path

    // A header starting with neither byte-order mark is rejected regardless of the .nef name.
    EXPECT_FALSE(Read("XX\x2A\x00", "y.nef").ok);
    EXPECT_EQ(meta.errorText, "Not an EXIF file");
}

TEST(EndianReader, ReadsAndWritesInBothOrdersAndStaysInsideTheBuffer)
{
    // tEndInd reads from its own buffer and writes into a target it is handed, following
    // bigEndian.
    tEndInd r;
    r.SetBuffer(std::string("\x01\x02\xFF\xFF\xFF\xFF", 6));
    r.bigEndian = true;
    EXPECT_EQ(r.Read16(0), 0x0102);
    // Read32 returns a signed value, so FF FF FF FF reads as -1.
    EXPECT_EQ(r.Read32(2), -1);
    r.bigEndian = false;
    EXPECT_EQ(r.Read16(0), 0x0201);
    EXPECT_EQ(r.Read32(0), static_cast<int32_t>(0xFFFF0201u));
    // Bytes outside the buffer read as 0.
    EXPECT_EQ(r.Read16(5), 0x00FF);
    EXPECT_EQ(r.Read32(-1), static_cast<int32_t>(0xFF020100u));
    EXPECT_EQ(r.Read32(100), 0);
    EXPECT_EQ(r.Read32(-6), 0);

    std::string target(6, '\0');
    r.bigEndian = true;
    // Big-endian at offset 1 puts 01 02 03 04 into bytes 1 to 4.
    r.Write32(target, 0x01020304, 1);
    EXPECT_EQ(target, std::string("\x00\x01\x02\x03\x04\x00", 6));
    r.bigEndian = false;
    // Byte 3 goes from 04 to 0D, and bytes 4 and 5 get 0C and 0B; only the 0A, which would fall at
    // byte 6, is dropped.
    r.Write32(target, 0x0A0B0C0D, 3); // the last byte would fall outside: not written
    EXPECT_EQ(target, std::string("\x00\x01\x02\x0D\x0C\x0B", 6));
}
