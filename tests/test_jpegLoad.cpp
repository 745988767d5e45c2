// Loading a file into the codec image: what is refused before libjpeg sees it, what
// libjpeg refuses at the header, and the words it gives for its errors.
#include "jpegFixtures.h"
#include "jpegImage.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
// jpeglib.h needs size_t and FILE first.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Offset of the first segment with this marker before the scan.
size_t SegmentAt(const std::string& jpeg, uint8_t marker)
{
    size_t p = 2;
    while (p + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[p + 1]) != marker)
        p += 2 + 256u * static_cast<uint8_t>(jpeg[p + 2]) + static_cast<uint8_t>(jpeg[p + 3]);
    return p;
}

// jpeg with bytes at offset (from the start of the segment with marker) replaced.
std::string Patched(std::string jpeg, uint8_t marker, size_t offset, const std::string& bytes)
{
    jpeg.replace(SegmentAt(jpeg, marker) + offset, bytes.size(), bytes);
    return jpeg;
}

} // namespace

TEST(JpegLoad, WhatIsRefusedBeforeLibjpeg)
{
    using Cause = TLoadFailure::Cause;
    TempDir dir;
    struct Case {
        const char* label;
        std::string path;
        Cause cause;
        int systemError;
    };
    WriteFileBytes(dir.file("empty.jpg"), "");
    WriteFileBytes(dir.file("gif.jpg"), "GIF89a and so on");
    WriteFileBytes(dir.file("ff.jpg"), "\xFF");
    fs::create_directory(dir.file("folder.jpg"));
    ASSERT_EQ(::mkfifo(dir.file("fifo.jpg").c_str(), 0600), 0);
    const Case cases[] = {
        {"empty", dir.file("empty.jpg"), Cause::EmptyFile, 0},
        {"not a JPEG", dir.file("gif.jpg"), Cause::NotJpeg, 0},
        {"one byte", dir.file("ff.jpg"), Cause::NotJpeg, 0},
        {"a folder", dir.file("folder.jpg"), Cause::NotRegularFile, 0},
        {"a FIFO (opening it would block)", dir.file("fifo.jpg"), Cause::NotRegularFile, 0},
        {"missing", dir.file("missing.jpg"), Cause::CannotOpen, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TJPEGImage image;
        try {
            image.LoadFromFile(c.path);
            ADD_FAILURE() << "loaded";
        } catch (const TLoadFailure& e) {
            EXPECT_EQ(e.Why(), c.cause) << e.what();
            EXPECT_EQ(e.SystemError(), c.systemError) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.path), std::string::npos) << e.what();
        }
    }
}

TEST(JpegLoad, HeadersLibjpegRefusesCarryItsCodeAndWords)
{
    const std::string good = fixtures::EncodedJpeg(16, 16);
    std::string sof3 = good;
    sof3[SegmentAt(sof3, 0xC0) + 1] = '\xC3';
    struct Case {
        const char* label;
        std::string bytes;
        int code;
        const char* words;
    };
    const Case cases[] = {
        {"12-bit samples", Patched(good, 0xC0, 4, "\x0C"), JERR_BAD_PRECISION, "Unsupported JPEG data precision 12"},
        {"lossless coding (SOF3)", sof3, JERR_SOF_UNSUPPORTED, "Unsupported JPEG process: SOF type 0xc3"},
        {"0 x 0 pixels", Patched(good, 0xC0, 5, std::string(4, '\0')), JERR_EMPTY_IMAGE, "Empty JPEG image"},
        {"65535 x 65535 pixels", Patched(good, 0xC0, 5, "\xFF\xFF\xFF\xFF"), JERR_IMAGE_TOO_BIG,
         "Maximum supported image dimension is 65500 pixels"},
        {"a Huffman table longer than its segment", Patched(good, 0xC4, 2, std::string("\x00\x05", 2)),
         JERR_BAD_LENGTH, "Bogus marker length"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = dir.file("refused.jpg");
        WriteFileBytes(path, c.bytes);
        TJPEGImage image;
        try {
            image.LoadFromFile(path);
            ADD_FAILURE() << "loaded";
        } catch (const TJpegError& e) {
            EXPECT_EQ(e.Code(), c.code) << e.Message();
            EXPECT_EQ(std::string(e.what()), "JPEG-Fehler #" + std::to_string(c.code));
            EXPECT_EQ(e.Message().rfind(c.words, 0), 0u) << e.Message();
        }
    }
}

// A header that reads but a picture that does not decode: the failure of the decode
// names what is missing.
TEST(JpegLoad, DecodeErrorsCarryLibjpegsWords)
{
    TJPEGImage image;
    image.LoadFromBytes(testsupport::WithoutQuantTables(fixtures::EncodedJpeg(16, 16)));
    try {
        image.Bitmap();
        ADD_FAILURE() << "decoded";
    } catch (const TJpegError& e) {
        EXPECT_EQ(e.Code(), JERR_NO_QUANT_TABLE);
        EXPECT_EQ(e.Message(), "Quantization table 0x00 was not defined");
        EXPECT_EQ(std::string(e.what()), "JPEG-Fehler #" + std::to_string(JERR_NO_QUANT_TABLE));
    }
}

// The header is read from the file before the file is read whole; large metadata
// segments in front of it are passed over, and what the header says is what the
// loaded image holds.
TEST(JpegLoad, TheHeaderIsKnownBeforeTheFileIsRead)
{
    TempDir dir;
    const std::string big = fixtures::FillerSegment(0xE1, 65000);
    const std::string bytes =
        fixtures::WithLeadingSegments(fixtures::EncodedJpeg(40, 24), {big, big, big, fixtures::FillerSegment(0xE2, 9)});
    const std::string path = dir.file("big-segments.jpg");
    WriteFileBytes(path, bytes);
    TCodecLimits limits;
    TJpegFile file(path, limits);
    EXPECT_EQ(file.Size(), bytes.size());
    EXPECT_EQ(file.Header().width, 40u);
    EXPECT_EQ(file.Header().height, 24u);
    EXPECT_EQ(file.Header().components, 3);
    EXPECT_FALSE(file.Header().multipleScans);
    TJPEGImage image;
    image.Load(file);
    EXPECT_EQ(image.Data(), bytes);
    EXPECT_EQ(image.Width(), 40);

    // One byte above the input limit: refused before it is read, after its first two bytes.
    limits.maxInputBytes = bytes.size() - 1;
    EXPECT_THROW(TJpegFile(path, limits), TLimitExceeded);
}
