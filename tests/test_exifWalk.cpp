// The EXIF directory walk: fields, listing, tracing, the thumbnail link, the
// guards against damaged data, the maker-note walk and the value conversions.
#include "exifTestBuilder.h"
#include "imageInfo.h"
#include "imgData.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace exiftest;

namespace {

const std::string UserCommentBytes = std::string("ASCII\0\0\0", 8) + "word ";

// A typical camera layout: IFD0 (with its own ImageWidth), the EXIF directory with
// ExifImageWidth/Length, a GPS directory, and IFD1 named by IFD0's link.
struct CameraLayout {
    TiffBuilder b;
    int ifd0, exif, gps, ifd1;
    int ifd0Width, ifd0Height, exifWidth, exifHeight;

    explicit CameraLayout(bool mm) : b(mm)
    {
        ifd0 = 0;
        exif = b.AddIfd();
        gps = b.AddIfd();
        ifd1 = b.AddIfd();
        ifd0Width = b.AddShort(ifd0, 0x0100, 4000);
        ifd0Height = b.AddLong(ifd0, 0x0101, 3000);
        b.AddAscii(ifd0, 0x010F, "SynthCam");
        b.AddAscii(ifd0, 0x0110, "Model Seven");
        b.AddAscii(ifd0, 0x0132, "2019:01:02 03:04:05");
        b.AddLink(ifd0, 0x8769, exif);
        b.AddLink(ifd0, 0x8825, gps);
        b.SetNext(ifd0, ifd1);
        b.AddRational(exif, 0x829D, 28, 10);
        b.AddUndefined(exif, 0x9000, "0230");
        b.AddAscii(exif, 0x9003, "2020:05:17 10:11:12");
        b.AddAscii(exif, 0x9004, "2020:05:17 10:11:13");
        b.AddShort(exif, 0x9209, 16);
        b.AddUndefined(exif, 0x9286, UserCommentBytes);
        exifWidth = b.AddLong(exif, 0xA002, 640);
        exifHeight = b.AddShort(exif, 0xA003, 480);
        b.Add(gps, 0x0001, 2, 2, std::string("N\0", 2));
        b.AddShort(ifd1, 0x0103, 6);
    }
};

class ExifWalkBothOrders : public ::testing::TestWithParam<bool> {};

} // namespace

TEST_P(ExifWalkBothOrders, CapturesFieldsListsAndTracesAPrimaryWalk)
{
    const bool mm = GetParam();
    CameraLayout layout(mm);
    const std::string content = ExifContent(layout.b.Build());
    const auto data = WalkExif(content, mm);
    const TImageInfo& info = *data->exifInfo;
    const TiffBuilder& b = layout.b;

    EXPECT_EQ(data->errorText, "");
    EXPECT_EQ(info.cameraMake, "SynthCam");
    EXPECT_EQ(info.cameraModel, "Model Seven");
    EXPECT_EQ(info.exifVersion, "0230");
    // DateTimeOriginal is met after DateTime: it wins.
    EXPECT_EQ(info.dateTime, "2020:05:17 10:11:12");
    EXPECT_EQ(content.substr(info.dateTimePos - 1, 19), "2019:01:02 03:04:05");
    EXPECT_EQ(content.substr(info.dateTimeOriginalPos - 1, 19), "2020:05:17 10:11:12");
    EXPECT_EQ(content.substr(info.dateTimeDigitizedPos - 1, 19), "2020:05:17 10:11:13");
    EXPECT_EQ(info.flashValue, 16);
    EXPECT_EQ(info.userCommentText, "word");
    EXPECT_EQ(info.userCommentLength, static_cast<int32_t>(UserCommentBytes.size()) - 9);
    EXPECT_EQ(content.substr(info.userCommentPos - 1, 8), std::string("ASCII\0\0\0", 8));
    // The EXIF directory's size entries are met after IFD0's: they win, with their positions.
    EXPECT_EQ(info.imageWidth, 640);
    EXPECT_EQ(info.imageHeight, 480);
    EXPECT_EQ(info.widthValuePos, ContentPos(b.ValueFieldOffset(layout.exif, layout.exifWidth)));
    EXPECT_EQ(info.heightValuePos, ContentPos(b.ValueFieldOffset(layout.exif, layout.exifHeight)));
    // IFD0's link names IFD1; IFD1 itself is not walked.
    EXPECT_EQ(info.thumbDirOffset, static_cast<int32_t>(b.OffsetOf(layout.ifd1)));
    EXPECT_EQ(info.thumbSpan, 9 + (static_cast<int32_t>(content.size()) - 6) - info.thumbDirOffset);
    EXPECT_EQ(info.FindTagIndex("Compression"), -1);

    // Listed with names from the tables, values rendered, positions and bytes kept.
    EXPECT_EQ(info.GetTagText("make"), "SynthCam");
    EXPECT_EQ(info.GetTagText("FNumber"), "F2.8");
    EXPECT_EQ(info.GetTagText("Flash"), "Off, surpressed");
    EXPECT_EQ(info.GetTagText("UserComment"), "word");
    EXPECT_EQ(info.GetTagText("GPSLatitudeRef"), "N");
    const TTagEntry width = info.TagByName("ExifImageWidth");
    EXPECT_EQ(width.tagId, 0xA002);
    EXPECT_EQ(width.valueType, 4);
    EXPECT_EQ(width.rawLength, 4);
    EXPECT_EQ(width.rawStart, info.widthValuePos);
    EXPECT_EQ(info.IntValueOf("ExifImageWidth"), 640);
    EXPECT_DOUBLE_EQ(info.NumericValueOf("FNumber"), 2.8);
    EXPECT_EQ(info.NumericValueOf("NoSuchTag"), 0);
    EXPECT_EQ(info.TagByName("NoSuchTag").tagId, 0);
    // The link entries are listed after the directories they lead to.
    EXPECT_LT(info.FindTagIndex("ExifImageLength"), info.FindTagIndex("ExifOffset"));

    EXPECT_NE(info.traceText.find("\r\nMake = SynthCam"), std::string::npos);
    EXPECT_NE(info.traceText.find("\r\nFNumber = F2.8"), std::string::npos);
    EXPECT_NE(info.traceText.find("\r\nGPSLatitude Ref = N"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, ExifWalkBothOrders, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? std::string("MM") : std::string("II"); });

TEST(ExifWalk, ReadsAJpegFileThroughTheContainer)
{
    CameraLayout layout(true);
    testsupport::TempDir dir;
    const std::string path = dir.file("camera.jpg");
    testsupport::WriteFileBytes(path, JpegWithExif(ExifContent(layout.b.Build())));
    TimgData data;
    ASSERT_TRUE(data.ParseFile(path));
    EXPECT_EQ(data.errorText, "<none>");
    ASSERT_TRUE(data.exifInfo);
    EXPECT_EQ(data.exifInfo->cameraModel, "Model Seven");
    EXPECT_EQ(data.exifInfo->imageWidth, 640);
    EXPECT_EQ(data.exifInfo->GetTagText("DateTimeOriginal"), "2020:05:17 10:11:12");
}

TEST(ExifWalk, SkipsEmptyAndUntypedEntriesAndTracesUnknownTagsWithoutListing)
{
    TiffBuilder b(false);
    b.Add(0, 0x010F, 2, 0, "");                // count 0
    b.Add(0, 0x0110, 0, 5, "abcd");            // type 0
    b.Add(0, 0x0131, 13, 2, "abcd");           // type beyond 12
    b.AddShort(0, 0xC0DE, 7);                  // no table knows it
    b.AddAscii(0, 0x0131, "tool");             // Software, a normal entry
    const auto data = WalkExif(ExifContent(b.Build()), false);
    const TImageInfo& info = *data->exifInfo;

    EXPECT_EQ(info.tagCount, 1);
    EXPECT_EQ(info.tags[0].tagName, "Software");
    EXPECT_EQ(info.cameraMake, "");
    EXPECT_EQ(info.cameraModel, "");
    EXPECT_EQ(info.traceText, "\r\nUnknown = 7\r\nSoftware = tool");
}

TEST(ExifWalk, DirectoryWithNoEntriesReadsOnlyItsLink)
{
    TiffBuilder b(true);
    const int ifd1 = b.AddIfd();
    b.AddShort(ifd1, 0x0100, 160);
    b.SetNext(0, ifd1);
    const std::string tiff = b.Build();
    const auto data = WalkExif(ExifContent(tiff), true);
    EXPECT_EQ(data->exifInfo->tagCount, 0);
    EXPECT_EQ(data->exifInfo->traceText, "");
    EXPECT_EQ(data->exifInfo->imageWidth, 0);
    EXPECT_EQ(data->exifInfo->thumbDirOffset, static_cast<int32_t>(b.OffsetOf(ifd1)));
}

TEST(ExifWalk, OversizedDirectoryIsRefusedWholeAndTheParentGoesOn)
{
    // An IFD0 that claims more entries than the segment holds: nothing of it is read,
    // not even its link.
    {
        TiffBuilder b(false);
        b.AddAscii(0, 0x010F, "Cam");
        b.SetDeclaredCount(0, 5000);
        b.SetNextOffset(0, 8);
        const auto data = WalkExif(ExifContent(b.Build()), false);
        EXPECT_EQ(data->errorText, "Illegally sized directory");
        EXPECT_EQ(data->exifInfo->tagCount, 0);
        EXPECT_EQ(data->exifInfo->cameraMake, "");
        EXPECT_EQ(data->exifInfo->thumbDirOffset, 0);
    }
    // The same in the EXIF directory: IFD0's later entries are still read.
    {
        TiffBuilder b(true);
        const int exif = b.AddIfd();
        b.AddLink(0, 0x8769, exif);
        b.AddAscii(0, 0x9C40, "x"); // unknown, traced
        b.AddAscii(0, 0x0131, "after");
        b.AddShort(exif, 0xA002, 640);
        b.SetDeclaredCount(exif, 9000);
        const auto data = WalkExif(ExifContent(b.Build()), true);
        EXPECT_EQ(data->errorText, "Illegally sized directory");
        EXPECT_EQ(data->exifInfo->imageWidth, 0);
        EXPECT_EQ(data->exifInfo->GetTagText("Software"), "after");
    }
}

TEST(ExifWalk, LastSizeEntryWinsWhateverDirectoryItComesFrom)
{
    // With the EXIF link ahead of IFD0's own width, IFD0's width is met last.
    TiffBuilder b(false);
    const int exif = b.AddIfd();
    b.AddLink(0, 0x8769, exif);
    const int ifd0Width = b.AddLong(0, 0x0100, 4000);
    b.AddShort(exif, 0xA002, 640);
    b.AddShort(exif, 0xA003, 480);
    const auto data = WalkExif(ExifContent(b.Build()), false);
    EXPECT_EQ(data->exifInfo->imageWidth, 4000);
    EXPECT_EQ(data->exifInfo->widthValuePos, ContentPos(b.ValueFieldOffset(0, ifd0Width)));
    EXPECT_EQ(data->exifInfo->imageHeight, 480);
}

TEST(ExifWalk, ThumbnailLinkRules)
{
    // IFD0 without a link: the EXIF directory's non-zero link is taken.
    {
        TiffBuilder b(false);
        const int exif = b.AddIfd();
        const int other = b.AddIfd();
        b.AddLink(0, 0x8769, exif);
        b.AddShort(exif, 0xA002, 1);
        b.SetNext(exif, other);
        b.AddShort(other, 0x0100, 1);
        const auto data = WalkExif(ExifContent(b.Build()), false);
        EXPECT_EQ(data->exifInfo->thumbDirOffset, static_cast<int32_t>(b.OffsetOf(other)));
    }
    // No directory with a link: none recorded, and the container sees no thumbnail.
    {
        TiffBuilder b(true);
        b.AddShort(0, 0x0100, 1);
        const auto data = WalkExif(ExifContent(b.Build()), true);
        EXPECT_EQ(data->exifInfo->thumbDirOffset, 0);
        EXPECT_FALSE(data->ThumbnailPresent());
    }
    // A TIFF file never records one.
    {
        TiffBuilder b(false);
        const int ifd1 = b.AddIfd();
        b.AddShort(0, 0x0100, 160);
        b.SetNext(0, ifd1);
        b.AddShort(ifd1, 0x0100, 16);
        testsupport::TempDir dir;
        const std::string path = dir.file("image.tif");
        testsupport::WriteFileBytes(path, b.Build());
        TimgData data;
        ASSERT_TRUE(data.ParseFile(path));
        ASSERT_TRUE(data.exifInfo);
        EXPECT_TRUE(data.exifInfo->tiffSource);
        EXPECT_EQ(data.exifInfo->imageWidth, 160);
        EXPECT_EQ(data.exifInfo->thumbDirOffset, 0);
    }
}

TEST(ExifWalk, CyclesDeepNestingAndHugeCountsEndQuietly)
{
    // The EXIF directory links back to IFD0 and to itself; the GPS link points far
    // outside the segment; a value claims 2^31 components.
    TiffBuilder b(true);
    const int exif = b.AddIfd();
    b.AddAscii(0, 0x010F, "Loop");
    b.AddLink(0, 0x8769, exif);
    b.AddLink(exif, 0x8769, 0);
    b.AddLink(exif, 0xA005, exif);
    b.AddLong(exif, 0x8825, 0x7FFFFFF0);
    b.Add(exif, 0x9286, 7, 0x80000000u, std::string("ASCII\0\0\0abc", 11));
    b.AddShort(exif, 0xA002, 321);
    const std::string content = ExifContent(b.Build());
    const auto data = WalkExif(content, true);
    const TImageInfo& info = *data->exifInfo;
    EXPECT_EQ(info.cameraMake, "Loop");
    EXPECT_EQ(info.imageWidth, 321);
    // Each directory was walked once: one Make, one ExifImageWidth.
    int makes = 0;
    for (int i = 0; i < info.tagCount; ++i)
        makes += info.tags[static_cast<size_t>(i)].tagName == "Make";
    EXPECT_EQ(makes, 1);
    // The huge value is cut at the end of the segment.
    const TTagEntry comment = info.TagByName("UserComment");
    ASSERT_GT(comment.rawStart, 0);
    EXPECT_EQ(content.substr(static_cast<size_t>(comment.rawStart - 1), 8), std::string("ASCII\0\0\0", 8));
    EXPECT_EQ(comment.rawStart + comment.rawLength - 1, static_cast<int32_t>(content.size()));

    // A chain of nested EXIF links 20 deep stops at the depth bound.
    TiffBuilder chain(false);
    int previous = 0;
    for (int i = 1; i <= 20; ++i) {
        const int d = chain.AddIfd();
        chain.AddLink(previous, 0x8769, d);
        chain.AddLong(d, 0xA002, static_cast<uint32_t>(i));
        previous = d;
    }
    const auto deep = WalkExif(ExifContent(chain.Build()), false);
    EXPECT_EQ(deep->exifInfo->imageWidth, MaxDirectoryDepth);
}

TEST(ExifWalk, CopiedValueBytesAreBoundedPerParse)
{
    // A sub-directory of 400 entries whose values all claim 60000 bytes from the start
    // of the data: copied in full they would hold some 24 MB. That walk stops at the
    // parse's byte budget, and its parent goes on.
    const uint32_t entries = 400;
    std::string tiff = std::string("II\x2A\x00", 4) + U32(8, false);
    tiff += U16(2, false) + U16(0x010F, false) + U16(2, false) + U32(4, false) + std::string("Top\0", 4);
    tiff += U16(0x8769, false) + U16(4, false) + U32(1, false) + U32(40, false);
    tiff += U32(0, false);
    tiff.resize(40, '\0');
    tiff += U16(entries, false);
    for (uint32_t i = 0; i < entries; ++i)
        tiff += U16(0x010E, false) + U16(2, false) + U32(60000, false) + U32(8, false);
    tiff += U32(0, false);
    tiff.resize(64000, 'v');
    const auto data = WalkExif(ExifContent(tiff), false);
    const TImageInfo& info = *data->exifInfo;
    EXPECT_EQ(info.cameraMake, "Top");
    int64_t held = 0;
    for (int i = 0; i < info.tagCount; ++i)
        held += static_cast<int64_t>(info.tags[static_cast<size_t>(i)].rawBytes.size());
    EXPECT_LE(held, MaxValueBytesPerParse);
    EXPECT_GT(held, MaxValueBytesPerParse / 2); // the budget, not an early stop, ended it
}

TEST(ExifWalk, ReadsOutsideTheBufferFailOnlyTheirOwnWalk)
{
    // A primary directory that lies outside the segment fails the whole walk ...
    TiffBuilder b(false);
    b.AddShort(0, 0x0100, 1);
    std::string tiff = b.Build();
    tiff.replace(4, 4, U32(60000, false));
    TimgData container;
    TImageInfo info(&container, BuildMode::Full);
    const std::string content = ExifContent(tiff);
    info.SetBuffer(content);
    const TWalkOutcome walk = info.ReadTiffStructure(8, static_cast<int64_t>(content.size()) - 6, 60000);
    ASSERT_TRUE(walk.failure);
    EXPECT_EQ(*walk.failure, "Directory at 60009 lies outside the data");
    EXPECT_EQ(walk.fault, "");

    // ... and through the container's reader it fails that walk only: the read goes
    // on, the section stays linked, and the status says what was wrong.
    testsupport::TempDir dir;
    const std::string path = dir.file("broken.jpg");
    testsupport::WriteFileBytes(path, JpegWithExif(content));
    TimgData data;
    EXPECT_TRUE(data.ParseFile(path));
    EXPECT_TRUE(data.ExifPresent());
    EXPECT_EQ(data.exifSection->content, content);
    EXPECT_EQ(data.errorText, "Directory at 60009 lies outside the data");
}

TEST(TagList, KeepsEveryEntryInOrderAndRefusesTagZero)
{
    TimgData container;
    TImageInfo info(&container, BuildMode::Full);
    TTagEntry none;
    EXPECT_EQ(info.AddTag(none), -1); // refused on an empty list: no last entry
    TTagEntry e;
    e.tagId = 1;
    const int n = 1000; // far past any first allocation
    for (int i = 0; i < n; ++i) {
        e.tagName = std::to_string(i);
        ASSERT_EQ(info.AddTag(e), i);
    }
    EXPECT_EQ(info.AddTag(none), n - 1); // refused: the answer is the last entry's index
    ASSERT_EQ(info.tagCount, n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(info.tags[static_cast<size_t>(i)].tagName, std::to_string(i));
}

TEST(TagList, LookupsByNameIgnoreCaseAndTakeTheFirst)
{
    TimgData container;
    TImageInfo info(&container, BuildMode::Full);
    TTagEntry a;
    a.tagId = 0x0110;
    a.tagName = "Model";
    a.valueText = "first";
    a.rawBytes = std::string("\x01\x02", 2);
    a.valueType = 3;
    info.AddTag(a);
    a.valueText = "second";
    info.AddTag(a);
    EXPECT_EQ(info.FindTagIndex("MODEL"), 0);
    EXPECT_EQ(info.GetTagText("model"), "first");
    EXPECT_EQ(info.TagByName("Model").valueText, "first");
    EXPECT_EQ(info.IntValueOf("Model"), 513);
    EXPECT_EQ(info.GetTagText("Mode"), "");
}

TEST(TagList, NamedEntriesAreListedUnderTheirNames)
{
    TimgData container;
    TImageInfo info(&container, BuildMode::Full);
    info.AddNamedTag("Macro mode", "Normal", 2);
    const TTagEntry e = info.TagByName("macro MODE");
    EXPECT_EQ(e.tagId, NamedTagId);
    EXPECT_EQ(e.origin, 1);
    EXPECT_EQ(e.caption, "Macro mode");
    EXPECT_EQ(e.valueText, "Normal");
    EXPECT_EQ(e.rawBytes, "Normal");
    EXPECT_EQ(e.rawLength, 6);
    EXPECT_EQ(e.valueType, 2);

    TImageInfo structureOnly(&container, BuildMode::StructureOnly);
    structureOnly.AddNamedTag("Macro mode", "Normal", 2);
    EXPECT_EQ(structureOnly.tagCount, 0);
}

TEST(ValueConversions, BytesToIntByByteOrder)
{
    struct Case {
        std::string bytes;
        bool mm;
        int32_t expected;
    };
    const Case cases[] = {
        {std::string("\x01\x02", 2), true, 258},
        {std::string("\x01\x02", 2), false, 513},
        {std::string("\xFF\xFF\xFF\xFF", 4), false, -1},
        {std::string("\x80\x00\x00\x00", 4), true, INT32_MIN},
        {std::string("\xFF", 1), true, 255},                       // no sign extension
        {std::string("\x01\x02\x03\x04\x05", 5), true, 0x02030405}, // four least significant bytes
        {std::string("\x01\x02\x03\x04\x05", 5), false, 0x04030201},
        {std::string(), true, 0},
    };
    TImageInfo info(nullptr, BuildMode::Full);
    for (const Case& c : cases) {
        info.bigEndian = c.mm;
        EXPECT_EQ(info.BytesToInt(c.bytes), c.expected) << (c.mm ? "MM " : "II ") << c.bytes.size();
    }
}

TEST(ValueConversions, NumericValueByType)
{
    float f = 2.5f;
    uint32_t fbits;
    std::memcpy(&fbits, &f, 4);
    double d = -0.125;
    uint64_t dbits;
    std::memcpy(&dbits, &d, 8);
    struct Case {
        std::string raw;
        int type;
        bool mm;
        double expected;
    };
    const Case cases[] = {
        {U32(28, true) + U32(10, true), 5, true, 2.8},
        {U32(28, false) + U32(10, false), 5, false, 2.8},
        {U32(1, true) + U32(0, true), 5, true, 0},
        {U32(static_cast<uint32_t>(-3), false) + U32(2, false), 10, false, -1.5},
        {U16(640, true), 3, true, 640},
        {U16(640, false), 3, false, 640},
        {U32(70000, false), 4, false, 70000},
        {"abc", 2, false, 0},
        {"\x05", 7, false, 0},
        {U32(5, false), 13, false, 0},
        {U32(fbits, true), 11, true, 2.5},
        {U32(fbits, false), 11, false, 2.5},
        {U32(static_cast<uint32_t>(dbits >> 32), true) + U32(static_cast<uint32_t>(dbits), true), 12, true, -0.125},
        {U32(static_cast<uint32_t>(dbits), false) + U32(static_cast<uint32_t>(dbits >> 32), false), 12, false, -0.125},
        {"\x01", 11, false, 0}, // too short for a FLOAT
    };
    TImageInfo info(nullptr, BuildMode::Full);
    for (const Case& c : cases) {
        info.bigEndian = c.mm;
        EXPECT_DOUBLE_EQ(info.NumericValue(c.raw, c.type), c.expected) << "type " << c.type << (c.mm ? " MM" : " II");
    }
}

TEST(ValueConversions, PrintableTextAndHexPreview)
{
    const std::string sixty(60, 'a');
    EXPECT_EQ(TImageInfo::PrintableText(sixty), std::string(50, 'a'));
    EXPECT_EQ(TImageInfo::PrintableText(std::string("a\0b\x1F\x7F\xE9", 6)), std::string("a.b.\x7F\xE9"));
    EXPECT_EQ(TImageInfo::PrintableText(""), "");

    std::string sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen += static_cast<char>(i * 17);
    EXPECT_EQ(TImageInfo::HexPreview(sixteen), "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF ");
    EXPECT_EQ(TImageInfo::HexPreview(sixteen + "x"), "00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF ...");
    EXPECT_EQ(TImageInfo::HexPreview(""), "");
}

namespace {

// A maker table with a row to list, a "Skip" row and a row with tag number 0.
constexpr TTagRow MakerRow(uint16_t tag, std::string_view name, std::string_view codes = "")
{
    return {.tagId = tag, .tagName = name, .caption = name, .valueCodes = codes};
}

constexpr TTagRow MakerTable[] = {
    MakerRow(0x0000, "Version"),
    MakerRow(0x0001, "Quality", "1:Basic,2:Fine"),
    MakerRow(0x0002, "Skip"),
    MakerRow(0x0003, "Comment"),
    MakerRow(0x0004, "Serial"),
};

// A maker-note directory at byte 8 of the note (after an 8-byte header) whose
// offsets count from the EXIF data's TIFF header, like the older makers use.
std::string MakerNote(bool mm, uint32_t commentOffset, uint32_t serialOffset, uint16_t entries = 5)
{
    std::string note = "MAKER\0\0\0";
    note.resize(8);
    note += U16(entries, mm);
    note += U16(0x0000, mm) + U16(7, mm) + U32(4, mm) + "0100";
    note += U16(0x0001, mm) + U16(3, mm) + U32(1, mm) + U16(2, mm) + U16(0, mm);
    note += U16(0x0002, mm) + U16(3, mm) + U32(1, mm) + U16(9, mm) + U16(0, mm);
    note += U16(0x0003, mm) + U16(2, mm) + U32(6, mm) + U32(commentOffset, mm);
    note += U16(0x0005, mm) + U16(4, mm) + U32(2, mm) + U32(serialOffset, mm);
    note += U32(0, mm);
    return note;
}

} // namespace

TEST(MakerWalk, ReadsInNoteValuesOrFallsBackToTheContainerBuffer)
{
    for (const bool mm : {false, true}) {
        // The note sits at container offset 100; values count from its own start here
        // (value origin 0), and a value outside it from container offset 19.
        std::string note = MakerNote(mm, 0, 0);
        const auto commentOffset = static_cast<uint32_t>(note.size());
        note += std::string("hello\0", 6); // the note's last six bytes
        const std::string outside = U32(1234567, mm) + U32(7, mm);
        const uint32_t serialOffset = 300; // beyond the note: read from the container
        std::string withOffsets = MakerNote(mm, commentOffset, serialOffset);
        withOffsets += std::string("hello\0", 6);

        std::string containerBuffer(400, '\0');
        containerBuffer.replace(100, withOffsets.size(), withOffsets);
        containerBuffer.replace(serialOffset + 19, outside.size(), outside);

        TimgData container;
        TImageInfo info(&container, BuildMode::Full);
        info.bigEndian = mm;
        info.SetBuffer(containerBuffer);
        EXPECT_EQ(info.ReadMakerDirectory(withOffsets, MakerTable, std::size(MakerTable), 8, 0, 19), "");

        EXPECT_EQ(info.readBuffer, containerBuffer);
        // Version has tag number 0: traced, not listed. Skip: neither. Tag 5: Unknown.
        EXPECT_EQ(info.makerTrace, "\r\nVersion = \"0100\"\r\nQuality = Fine\r\nComment = \"hello\"\r\nUnknown = 1234567, 7") << (mm ? "MM" : "II");
        ASSERT_EQ(info.tagCount, 2);
        EXPECT_EQ(info.tags[0].tagName, "Quality");
        EXPECT_EQ(info.tags[0].valueText, "Fine");
        EXPECT_EQ(info.tags[0].origin, 1);
        EXPECT_EQ(info.tags[0].valueType, 3);
        EXPECT_EQ(info.tags[1].tagName, "Comment");
        EXPECT_EQ(info.tags[1].rawBytes, std::string("hello\0", 6));
    }
}

TEST(MakerWalk, ValueEndingOneBytePastTheNoteComesFromTheContainer)
{
    const bool mm = false;
    std::string note = MakerNote(mm, 0, 0, 4);
    const auto end = static_cast<uint32_t>(note.size());
    // Comment (6 bytes) at offset end - 6 ends on the note's last byte; at end - 5 it
    // reaches one byte further.
    for (const uint32_t off : {end - 6, end - 5}) {
        std::string data = MakerNote(mm, off, 0, 4);
        data.replace(end - 6, 6, std::string("inside", 6));
        std::string containerBuffer = std::string(off, '.') + "CONTAINER";
        TImageInfo info(nullptr, BuildMode::Full);
        info.SetBuffer(containerBuffer);
        info.ReadMakerDirectory(data, MakerTable, std::size(MakerTable), 8, 0, 0);
        const std::string expected = off == end - 6 ? std::string("inside") : std::string("CONTAI");
        EXPECT_EQ(info.TagByName("Comment").rawBytes, expected) << off;
    }
}

TEST(MakerWalk, FailureIsReportedAndTheBufferComesBack)
{
    const std::string containerBuffer = "container bytes";
    TimgData container;
    TImageInfo info(&container, BuildMode::Full);
    info.SetBuffer(containerBuffer);
    // Claims 5 entries but holds only the first two.
    const std::string note = MakerNote(false, 0, 0).substr(0, 8 + 2 + 24);
    const std::string fault = info.ReadMakerDirectory(note, MakerTable, std::size(MakerTable), 8, 0, 0);
    EXPECT_EQ(fault.rfind("Error Detected = ", 0), 0u) << fault;
    EXPECT_EQ(info.readBuffer, containerBuffer);
    EXPECT_EQ(info.tagCount, 1); // Quality was listed before the failure
}

TEST(MakerWalk, TableLookups)
{
    const TTagRow table[] = {MakerRow(7, "A", "1:x"), MakerRow(8, "B"), MakerRow(7, "C", "1:y")};
    EXPECT_EQ(TImageInfo::MakerRowOfTag(7, table, 3), 0);
    EXPECT_EQ(TImageInfo::MakerRowOfTag(8, table, 3), 1);
    EXPECT_EQ(TImageInfo::MakerRowOfTag(9, table, 3), -1);
    EXPECT_EQ(TImageInfo::MakerCodesOfTag(7, table, 3), "1:y");
    EXPECT_EQ(TImageInfo::MakerCodesOfTag(9, table, 3), "");
}

TEST(ExifWalk, DamagedSegmentsStayInsideTheirBytes)
{
    // Byte flips in a full layout: every walk ends, and whatever it lists lies inside
    // the segment it read.
    for (const bool mm : {false, true}) {
        CameraLayout layout(mm);
        const std::string good = ExifContent(layout.b.Build());
        uint32_t seed = 12345;
        const auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
        for (int round = 0; round < 1500; ++round) {
            std::string bad = good;
            const int flips = 1 + static_cast<int>(next() % 6);
            for (int k = 0; k < flips; ++k)
                bad[10 + next() % (bad.size() - 10)] = static_cast<char>(next());
            std::unique_ptr<TimgData> data;
            try {
                data = WalkExif(bad, mm);
            } catch (const TWalkError&) {
                continue; // the primary directory itself left the segment
            }
            const TImageInfo& info = *data->exifInfo;
            ASSERT_LE(info.tagCount, info.tagCapacity);
            for (int i = 0; i < info.tagCount; ++i) {
                const TTagEntry& e = info.tags[static_cast<size_t>(i)];
                if (e.rawLength == 0)
                    continue;
                ASSERT_GE(e.rawStart, 1) << "round " << round;
                ASSERT_LE(int64_t{e.rawStart} + e.rawLength - 1, static_cast<int64_t>(bad.size())) << "round " << round;
                ASSERT_EQ(e.rawBytes, bad.substr(static_cast<size_t>(e.rawStart - 1), e.rawBytes.size()));
            }
        }
    }
}
