// The orientation read from a parsed EXIF segment, and the EXIF segment that holds
// only the orientation, read back by our own parser.
#include "exifTestBuilder.h"
#include "imageInfo.h"
#include "imgData.h"
#include "jpegFixtures.h"
#include "orientationExif.h"
#include "testSupport.h"

#include <gtest/gtest.h>

using namespace exiftest;

TEST(OrientationExif, SegmentReadsBackWithOnlyItsOrientation)
{
    testsupport::TempDir dir;
    for (uint16_t v = 1; v <= 8; ++v) {
        SCOPED_TRACE(v);
        const tSection s = OrientationOnlyExifSection(v);
        EXPECT_EQ(s.marker, 0xE1);
        EXPECT_EQ(static_cast<size_t>(s.length), s.content.size());
        std::string name = "o";
        name += std::to_string(v);
        name += ".jpg";
        const std::string path = dir.file(name);
        testsupport::WriteFileBytes(
            path, fixtures::WithLeadingSegments(fixtures::EncodedJpeg(), {std::string("\xFF\xE1", 2) + s.content}));

        TimgData meta;
        meta.ReadMetadata(path);
        ASSERT_TRUE(meta.ExifPresent());
        EXPECT_EQ(meta.exifSection->content, s.content);
        ASSERT_TRUE(meta.exifInfo);
        EXPECT_EQ(meta.exifInfo->tagCount, 1);
        EXPECT_EQ(ExifOrientation(*meta.exifInfo), v);
        EXPECT_EQ(meta.exifInfo->IntValueOf("Orientation"), v);
    }
}

TEST(OrientationExif, OrientationIsReadByItsTypeAndRange)
{
    struct Case {
        const char* label;
        bool mm;
        uint16_t type;
        uint32_t value;
        int32_t expected;
    } cases[] = {
        {"SHORT 6, little-endian", false, 3, 6, 6},
        {"SHORT 8, big-endian", true, 3, 8, 8},
        {"LONG 3", false, 4, 3, 3},
        {"0 is not an orientation", false, 3, 0, 0},
        {"9 is not an orientation", true, 3, 9, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TiffBuilder tiff(c.mm);
        tiff.AddAscii(0, 0x010F, "Maker");
        tiff.Add(0, 0x0112, c.type, 1, c.type == 3 ? U16(c.value, c.mm) : U32(c.value, c.mm));
        const auto data = WalkExif(ExifContent(tiff.Build()), c.mm);
        EXPECT_EQ(ExifOrientation(*data->exifInfo), c.expected);
    }
    TiffBuilder none(false);
    none.AddAscii(0, 0x010F, "Maker");
    EXPECT_EQ(ExifOrientation(*WalkExif(ExifContent(none.Build()), false)->exifInfo), 0);
}
