// The in-place edits of the EXIF segment: the image size patch (also as the JPEG
// writer runs it) and the cut at the thumbnail directory.
#include "exifTestBuilder.h"
#include "imageInfo.h"
#include "imgData.h"
#include "testSupport.h"

#include <gtest/gtest.h>

using namespace exiftest;

namespace {

// One directory holding the width and height entries in the given types.
struct SizeLayout {
    TiffBuilder b;
    int width = -1, height = -1;
    std::string content;

    SizeLayout(bool mm, uint16_t widthType, uint16_t heightType, bool withWidth = true) : b(mm)
    {
        const auto add = [&](uint16_t tag, uint16_t type, uint32_t v) {
            // SHORT fields carry marker bytes in their unused half, which must survive.
            return type == 3 ? b.Add(0, tag, 3, 1, U16(v, mm) + "\xAB\xCD") : b.AddLong(0, tag, v);
        };
        if (withWidth)
            width = add(0xA002, widthType, 320);
        height = add(0xA003, heightType, 240);
        content = ExifContent(b.Build());
    }
    size_t Field(int entry) const { return static_cast<size_t>(ContentPos(b.ValueFieldOffset(0, entry)) - 1); }
};

} // namespace

TEST(PatchImageSize, WritesEachFieldInItsStoredFormAndOrder)
{
    struct Case {
        const char* name;
        bool mm;
        uint16_t type;
        std::string widthField; // the 4 bytes after patching the width to 640
    };
    const Case cases[] = {
        {"LONG MM", true, 4, std::string("\x00\x00\x02\x80", 4)},
        {"LONG II", false, 4, std::string("\x80\x02\x00\x00", 4)},
        {"SHORT MM", true, 3, std::string("\x02\x80\xAB\xCD", 4)},
        {"SHORT II", false, 3, std::string("\x80\x02\xAB\xCD", 4)},
    };
    for (const Case& c : cases) {
        SizeLayout layout(c.mm, c.type, c.type);
        auto data = WalkExif(layout.content, c.mm);
        ASSERT_EQ(data->exifInfo->imageWidth, 320) << c.name;
        data->exifInfo->PatchImageSize(480, 640);
        const std::string& out = data->exifSection->content;
        EXPECT_EQ(out.substr(layout.Field(layout.width), 4), c.widthField) << c.name;
        EXPECT_EQ(out.size(), layout.content.size()) << c.name;
        // The height went the same way, and nothing else changed.
        const auto reread = WalkExif(out, c.mm);
        EXPECT_EQ(reread->exifInfo->imageHeight, 480) << c.name;
        EXPECT_EQ(reread->exifInfo->imageWidth, 640) << c.name;
        std::string expected = layout.content;
        expected.replace(layout.Field(layout.width), 4, out.substr(layout.Field(layout.width), 4));
        expected.replace(layout.Field(layout.height), 4, out.substr(layout.Field(layout.height), 4));
        EXPECT_EQ(out, expected) << c.name;
        // The parser keeps what the walk read.
        EXPECT_EQ(data->exifInfo->imageWidth, 320) << c.name;
    }
}

TEST(PatchImageSize, LeavesTheSegmentAloneWhenThereIsNothingToDo)
{
    // Equal size: unchanged byte for byte.
    {
        SizeLayout layout(true, 3, 4);
        auto data = WalkExif(layout.content, true);
        data->exifInfo->PatchImageSize(240, 320);
        EXPECT_EQ(data->exifSection->content, layout.content);
    }
    // Only a height in the file: not even the height is patched.
    {
        SizeLayout layout(false, 4, 4, false);
        auto data = WalkExif(layout.content, false);
        ASSERT_EQ(data->exifInfo->imageHeight, 240);
        data->exifInfo->PatchImageSize(480, 640);
        EXPECT_EQ(data->exifSection->content, layout.content);
    }
    // A fresh parser (metadata dropped) knows no size; nor does a container without EXIF.
    {
        SizeLayout layout(false, 4, 4);
        auto data = WalkExif(layout.content, false);
        data->exifInfo = std::make_unique<TImageInfo>(data.get(), BuildMode::Full);
        data->exifInfo->PatchImageSize(480, 640);
        EXPECT_EQ(data->exifSection->content, layout.content);
        TimgData empty;
        TImageInfo orphan(&empty, BuildMode::Full);
        orphan.imageWidth = orphan.imageHeight = 1;
        orphan.widthValuePos = orphan.heightValuePos = 20;
        orphan.PatchImageSize(2, 2); // no EXIF section: nothing to write, no crash
        EXPECT_EQ(empty.exifSection, nullptr);
    }
}

TEST(PatchImageSize, OnlyTheSizeEntriesMetLastArePatched)
{
    TiffBuilder b(true);
    const int exif = b.AddIfd();
    const int ifd0Width = b.AddLong(0, 0x0100, 4000);
    b.AddLink(0, 0x8769, exif);
    b.AddShort(exif, 0xA002, 320);
    b.AddShort(exif, 0xA003, 240);
    const std::string content = ExifContent(b.Build());
    auto data = WalkExif(content, true);
    data->exifInfo->PatchImageSize(120, 160);
    const auto reread = WalkExif(data->exifSection->content, true);
    EXPECT_EQ(reread->exifInfo->imageWidth, 160);
    const size_t ifd0Field = static_cast<size_t>(ContentPos(b.ValueFieldOffset(0, ifd0Width)) - 1);
    EXPECT_EQ(data->exifSection->content.substr(ifd0Field, 4), content.substr(ifd0Field, 4));
}

TEST(PatchImageSize, TheWriterPatchesTheSegmentItWrites)
{
    SizeLayout layout(true, 3, 3);
    const std::string codec = std::string("\xFF\xD8\xFF\xDB\x00\x04\x01\x02", 8) + "scan";
    for (const bool adjust : {true, false}) {
        auto data = WalkExif(layout.content, true);
        std::string out;
        data->WriteJpeg(CodecStream{codec, 640, 480, ImageDataOrigin::Reencoded}, [&out](std::string_view bytes) { out += bytes; }, adjust);
        ASSERT_EQ(out.substr(0, 4), "\xFF\xD8\xFF\xE1");
        const std::string written = out.substr(4, layout.content.size());
        const auto reread = WalkExif(written, true);
        EXPECT_EQ(reread->exifInfo->imageWidth, adjust ? 640 : 320);
        EXPECT_EQ(reread->exifInfo->imageHeight, adjust ? 480 : 240);
        EXPECT_EQ(out.substr(4 + layout.content.size()), codec.substr(2));
    }
}

TEST(CutAtThumbnail, KeepsTheBytesBeforeTheThumbnailDirectory)
{
    TiffBuilder b(false);
    const int ifd1 = b.AddIfd();
    b.AddShort(0, 0x0100, 64);
    b.SetNext(0, ifd1);
    b.PlaceAt(ifd1, 5000);
    b.AddLong(ifd1, 0x0201, 5100);
    b.AddLong(ifd1, 0x0202, 300);
    std::string tiff = b.Build();
    tiff.resize(5400, '\x55'); // the thumbnail's bytes
    const std::string content = ExifContent(tiff);
    auto data = WalkExif(content, false);
    ASSERT_EQ(data->exifInfo->thumbDirOffset, 5000);
    ASSERT_TRUE(data->ThumbnailPresent());

    data->exifInfo->CutAtThumbnail();
    const tSection& s = *data->exifSection;
    EXPECT_EQ(s.content.size(), 5008u);
    EXPECT_EQ(s.length, 5008);
    EXPECT_EQ(static_cast<uint8_t>(s.content[0]), 0x13);
    EXPECT_EQ(static_cast<uint8_t>(s.content[1]), 0x90);
    EXPECT_EQ(s.content.substr(2), content.substr(2, 5006));

    // A second cut finds nothing behind the directory's start to drop.
    data->exifInfo->CutAtThumbnail();
    EXPECT_EQ(data->exifSection->content.size(), 5008u);
}
