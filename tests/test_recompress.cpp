// The re-encode at a new quality: quality handling, the shape of the encoded stream,
// colours that survive it, and its failures.
#include "jpegImage.h"
#include "jpegInspect.h"
#include "jpegSegments.h"
#include "jpegTranscode.h"
#include "optimizeFile.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
// jpeglib.h (pulled in by jerror.h users) needs size_t and FILE first.
#include <jpeglib.h>
#include <jerror.h>

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

std::string MakeFixture(const TempDir& dir, const std::string& name, const EncodeSettings& settings, int width = 96,
                        int height = 64)
{
    const std::string path = dir.file(name);
    WriteFileBytes(path, EncodeWithLibjpeg(MakeTestPicture(width, height), settings));
    return path;
}

OptimizeOptions RecompressOnly(int32_t quality)
{
    OptimizeOptions o;
    o.useOptDirectory = false;
    o.recompress = true;
    o.quality = quality;
    o.stripMetadata = true;
    o.writeComment = false;
    return o;
}

// The "JPEG-Fehler #n" number of a failure, or -1 if the text has another form.
int JpegErrorNumber(const std::exception& e)
{
    int n = -1;
    char rest = 0;
    if (std::sscanf(e.what(), "JPEG-Fehler #%d%c", &n, &rest) != 1)
        return -1;
    return n;
}

} // namespace

// The oracle itself: libjpeg's standard tables at the qualities whose values are known.
TEST(RecompressQuality, OracleTablesHaveKnownValues)
{
    const auto q50 = LibjpegQuantTables(50);
    EXPECT_EQ(q50[0][0], 16); // standard luminance DC entry, unscaled at 50
    EXPECT_EQ(q50[1][0], 17);
    for (const auto& table : LibjpegQuantTables(100))
        for (uint16_t v : table)
            EXPECT_EQ(v, 1);
    for (const auto& table : LibjpegQuantTables(1))
        for (uint16_t v : table)
            EXPECT_EQ(v, 255); // baseline limit
}

TEST(RecompressQuality, QualityReachesTheEncoderModulo256WithinLibjpegLimits)
{
    struct Case {
        const char* label;
        int32_t optionQuality;
        int expected;
    };
    const Case cases[] = {
        {"1 unchanged", 1, 1},
        {"86, the default", 86, 86},
        {"100 unchanged", 100, 100},
        {"50", 50, 50},
        {"0 acts as 1", 0, 1},
        {"256 is 0 and acts as 1", 256, 1},
        {"356 is 100", 356, 100},
        {"257 is 1", 257, 1},
        {"200 acts as 100", 200, 100},
    };
    TempDir dir;
    const std::string src = MakeFixture(dir, "src.jpg", EncodeSettings{});
    const std::string before = ReadFileBytes(src);
    TBandRing bands;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const OptimizeOutcome outcome = OptimizeFile(src, RecompressOnly(c.optionQuality), bands);
        ASSERT_EQ(outcome.Status(), OutcomeStatus::Written);
        const JpegFacts f = InspectJpeg(ReadFileBytes(outcome.outputPath));
        ASSERT_TRUE(f.valid);
        const auto expected = LibjpegQuantTables(c.expected);
        ASSERT_EQ(f.dqt.size(), 2u);
        EXPECT_EQ(f.dqt.at(0), expected[0]);
        EXPECT_EQ(f.dqt.at(1), expected[1]);
        EXPECT_EQ(f.dqtPrecision.at(0), 0);
        EXPECT_EQ(f.dqtPrecision.at(1), 0);
        EXPECT_EQ(f.componentTables, (std::vector<int>{0, 1, 1}));
    }
    EXPECT_EQ(ReadFileBytes(src), before);
}

TEST(RecompressQuality, QualityByteAtTheReencode)
{
    const std::pair<uint8_t, int> cases[] = {{0, 1}, {1, 1}, {86, 86}, {100, 100}, {101, 100}, {255, 100}};
    TempDir dir;
    const std::string bytes = EncodeWithLibjpeg(MakeTestPicture(40, 24), EncodeSettings{});
    for (const auto& [byte, expected] : cases) {
        SCOPED_TRACE(static_cast<int>(byte));
        TJPEGImage image;
        image.LoadFromBytes(bytes);
        TBandRing bands;
        RecompressJpeg(image, byte, bands);
        EXPECT_EQ(image.CompressionQuality(), byte);
        const JpegFacts f = InspectJpeg(image.Data());
        ASSERT_TRUE(f.valid);
        const auto tables = LibjpegQuantTables(expected);
        EXPECT_EQ(f.dqt.at(0), tables[0]);
        EXPECT_EQ(f.dqt.at(1), tables[1]);
    }
}

// Every re-encoded stream: same size, JFIF 1.01 header and nothing else before the
// tables, three YCbCr components 2x2/1x1/1x1, baseline or progressive after the source.
TEST(RecompressStream, ShapeFollowsTheSource)
{
    using Colour = EncodeSettings::Colour;
    struct Case {
        const char* label;
        EncodeSettings settings;
        int expectedSof;
    };
    const EncodeSettings progressive{.progressive = true};
    const EncodeSettings separateScans{.separateScans = true};
    const EncodeSettings grey{.colour = Colour::Gray};
    const EncodeSettings rgb{.colour = Colour::RGB};
    const EncodeSettings greyProgressive{.colour = Colour::Gray, .progressive = true};
    const Case cases[] = {
        {"baseline YCbCr", EncodeSettings{}, 0xC0},
        {"progressive", progressive, 0xC2},
        {"sequential, one scan per component", separateScans, 0xC2},
        {"grayscale", grey, 0xC0},
        {"grayscale progressive", greyProgressive, 0xC2},
        {"RGB-coded", rgb, 0xC0},
    };
    const std::string jfif("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string source = EncodeWithLibjpeg(MakeTestPicture(77, 45), c.settings);
        ASSERT_EQ(InspectJpeg(source).sofMarker, c.settings.progressive ? 0xC2 : 0xC0);
        TJPEGImage image;
        image.LoadFromBytes(source);
        const bool progressiveBefore = image.ProgressiveEncoding();
        TBandRing bands;
        RecompressJpeg(image, 86, bands);

        EXPECT_EQ(image.ProgressiveEncoding(), progressiveBefore);
        EXPECT_EQ(image.Width(), 77);
        EXPECT_EQ(image.Height(), 45);

        const std::string& out = image.Data();
        EXPECT_EQ(out.substr(0, jfif.size()), jfif);
        const JpegFacts f = InspectJpeg(out);
        ASSERT_TRUE(f.valid);
        EXPECT_EQ(f.sofMarker, c.expectedSof);
        EXPECT_EQ(f.width, 77);
        EXPECT_EQ(f.height, 45);
        EXPECT_EQ(f.componentIds, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(f.sampling, (std::vector<int>{0x22, 0x11, 0x11}));
        EXPECT_FALSE(f.hasAdobe);
        EXPECT_FALSE(f.hasExif);
        EXPECT_FALSE(f.hasComment);
        for (int m : f.markersBeforeSos)
            EXPECT_TRUE(m == 0xD8 || m == 0xE0 || m == 0xDB || m == 0xC4 || m == 0xDA || m == c.expectedSof)
                << std::hex << m;
        EXPECT_TRUE(f.endsWithEoi);
        if (c.expectedSof == 0xC0) {
            EXPECT_EQ(f.scanCount, 1);
        } else {
            EXPECT_GT(f.scanCount, 3);
        }
    }
}

// Colours survive: a red patch stays red and the channel means stay where they were,
// for YCbCr-coded and RGB-coded sources, and with a quantised (palette) decode.
TEST(RecompressColours, RedStaysRed)
{
    using Colour = EncodeSettings::Colour;
    struct Case {
        const char* label;
        Colour colour;
        bool lowColourDisplay;
    };
    const Case cases[] = {
        {"YCbCr-coded", Colour::YCbCr, false},
        {"RGB-coded", Colour::RGB, false},
        {"YCbCr-coded, palette decode", Colour::YCbCr, true},
        {"RGB-coded, palette decode", Colour::RGB, true},
    };
    const int w = 128, h = 96;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const EncodeSettings s{.quality = 95, .colour = c.colour};
        const std::string source = EncodeWithLibjpeg(MakeTestPicture(w, h), s);
        const DecodeResult before = DecodeWithLibjpeg(source);
        ASSERT_EQ(before.errorCode, 0);

        TJPEGImage image;
        image.lowColorDisplay = c.lowColourDisplay;
        image.LoadFromBytes(source);
        TBandRing bands;
        RecompressJpeg(image, 95, bands);
        EXPECT_EQ(bands.pixelFormat, c.lowColourDisplay ? TPixelFormat::pf8bit : TPixelFormat::pf24bit);
        if (c.lowColourDisplay) {
            EXPECT_LE(bands.palette.size(), 236u);
            EXPECT_GT(bands.palette.size(), 16u);
        }
        const DecodeResult after = DecodeWithLibjpeg(image.Data());
        ASSERT_EQ(after.errorCode, 0);
        ASSERT_EQ(after.image.width, w);
        ASSERT_EQ(after.image.height, h);

        // Inside the red patch (away from its edges, where chroma subsampling blurs).
        const auto red = after.image.Mean(4, 4, w / 4 - 4, h / 4 - 4);
        EXPECT_GT(red[0], 200);
        EXPECT_LT(red[1], 50);
        EXPECT_LT(red[2], 50);
        const auto m0 = before.image.Mean();
        const auto m1 = after.image.Mean();
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(m1[ch], m0[ch], 3.0) << "channel " << ch;
    }
}

// A grayscale source is decoded to 236 dithered grey levels and comes out as a
// three-component stream whose pixels are still grey.
TEST(RecompressColours, GrayscaleSourceStaysGrey)
{
    const EncodeSettings s{.colour = EncodeSettings::Colour::Gray};
    const std::string source = EncodeWithLibjpeg(MakeTestPicture(120, 80), s);
    TJPEGImage image;
    image.LoadFromBytes(source);
    TBandRing bands;
    RecompressJpeg(image, 90, bands);

    ASSERT_EQ(bands.pixelFormat, TPixelFormat::pf8bit);
    ASSERT_EQ(bands.palette.size(), 236u);
    for (size_t i = 0; i < bands.palette.size(); ++i) {
        const auto& e = bands.palette[i];
        EXPECT_TRUE(e[0] == e[1] && e[1] == e[2]) << "entry " << i;
        if (i > 0) {
            EXPECT_GT(e[0], bands.palette[i - 1][0]);
        }
    }
    EXPECT_EQ(InspectJpeg(image.Data()).componentIds.size(), 3u);

    const DecodeResult before = DecodeWithLibjpeg(source);
    const DecodeResult after = DecodeWithLibjpeg(image.Data());
    ASSERT_EQ(after.errorCode, 0);
    int worst = 0;
    for (size_t i = 0; i < after.image.rgb.size(); i += 3) {
        const uint8_t* p = after.image.rgb.data() + i;
        worst = std::max({worst, std::abs(p[0] - p[1]), std::abs(p[1] - p[2]), std::abs(p[0] - p[2])});
    }
    EXPECT_LE(worst, 2);
    EXPECT_NEAR(after.image.Mean()[1], before.image.Mean()[1], 2.0);
}

// A palette bitmap handed to the codec is expanded through its palette (stored red,
// green, blue); an index the palette does not hold encodes black instead of reading
// past the palette.
TEST(RecompressColours, PaletteBitmapExpandsThroughItsPalette)
{
    const int w = 64, h = 32;
    auto rows = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            (*rows)[static_cast<size_t>(y) * w + x] = x < 16 ? 0 : x < 32 ? 1 : x < 48 ? 2 : 200;
    TBitmap bmp;
    bmp.width = w;
    bmp.height = h;
    bmp.pixelFormat = TPixelFormat::pf8bit;
    bmp.palette = {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}};
    bmp.pixels = rows;

    TJPEGImage image;
    image.SetCompressionQuality(100);
    image.Assign(bmp);
    image.Compress();
    const DecodeResult d = DecodeWithLibjpeg(image.Data());
    ASSERT_EQ(d.errorCode, 0);
    const std::array<std::array<double, 3>, 4> expected{{{255, 0, 0}, {0, 0, 255}, {0, 255, 0}, {0, 0, 0}}};
    for (int band = 0; band < 4; ++band) {
        const auto m = d.image.Mean(band * 16 + 3, 0, band * 16 + 13, h);
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(m[ch], expected[band][ch], 6.0) << "band " << band << " channel " << ch;
    }
}

// Failures of the re-encode carry libjpeg's message number, reach the caller of
// OptimizeFile, write no output, and leave the input alone.
TEST(RecompressFailures, RaisedThroughTheLoadedPipeline)
{
    TempDir dir;
    const std::string good = EncodeWithLibjpeg(MakeTestPicture(48, 32), EncodeSettings{});
    struct Case {
        const char* label;
        std::string bytes;
        int expectedCode; // libjpeg message code; 0 when the failure is our own refusal
        const char* textPart;
    };
    const EncodeSettings cmyk{.colour = EncodeSettings::Colour::CMYK};
    const EncodeSettings ycck{.colour = EncodeSettings::Colour::YCCK};
    const Case cases[] = {
        {"zero-length", std::string(), JERR_INPUT_EMPTY, "JPEG-Fehler #"},
        {"no quantisation table", StripSegments(good, 0xDB), JERR_NO_QUANT_TABLE, "JPEG-Fehler #"},
        {"CMYK", EncodeWithLibjpeg(MakeTestPicture(48, 32), cmyk), 0, "CMYK"},
        {"YCCK", EncodeWithLibjpeg(MakeTestPicture(48, 32), ycck), 0, "CMYK"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.bytes.empty()) {
            // An empty file is refused at load; only the codec image takes empty bytes.
            TJPEGImage image;
            image.LoadFromBytes(c.bytes);
            TBandRing bands;
            try {
                RecompressJpeg(image, 86, bands);
                ADD_FAILURE() << "no failure raised";
            } catch (const TJpegError& e) {
                EXPECT_EQ(e.Code(), c.expectedCode);
            }
            continue;
        }
        const std::string path = dir.file("in" + std::to_string(n++) + ".jpg");
        WriteFileBytes(path, c.bytes);
        const std::string out = OptimizedOutputPath(path, false);
        WriteFileBytes(out, "stale output of an earlier run");
        TBandRing bands;
        try {
            OptimizeFile(path, RecompressOnly(86), bands);
            ADD_FAILURE() << "no failure raised";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.textPart), std::string::npos) << e.what();
            if (c.expectedCode != 0) {
                EXPECT_EQ(JpegErrorNumber(e), c.expectedCode) << e.what();
            }
        }
        EXPECT_EQ(ReadFileBytes(out), "stale output of an earlier run"); // replaced only by a complete one
        EXPECT_EQ(ReadFileBytes(path), c.bytes);

        // The codec image keeps the source bytes after a failed decode.
        TJPEGImage image;
        image.LoadFromBytes(c.bytes);
        EXPECT_THROW(RecompressJpeg(image, 86, bands), std::runtime_error);
        EXPECT_EQ(image.Data(), c.bytes);
    }
}

TEST(RecompressFailures, EncodeFailureKeepsOnlyWrittenBytes)
{
    // Wider than a JPEG frame can be: libjpeg refuses it before writing anything.
    TBitmap bmp;
    bmp.width = 70000;
    bmp.height = 1;
    bmp.pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(bmp.width) * 3, 0x80);
    TJPEGImage image;
    image.Assign(bmp);
    try {
        image.Compress();
        ADD_FAILURE() << "no failure raised";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(JpegErrorNumber(e), JERR_IMAGE_TOO_BIG) << e.what();
    }
    // Nothing was written, so the encoded data must not be the encoder's unused buffer.
    EXPECT_TRUE(image.Data().empty()) << image.Data().size() << " bytes";
}

TEST(RecompressFailures, BitmapWithTooFewPixelBytesIsRefused)
{
    TBitmap bmp;
    bmp.width = 64;
    bmp.height = 64;
    bmp.pixels = std::make_shared<std::vector<uint8_t>>(64 * 3 * 10); // ten rows, not 64
    TJPEGImage image;
    image.Assign(bmp);
    try {
        image.Compress();
        ADD_FAILURE() << "no failure raised";
    } catch (const TCodecRefusal& e) {
        // The size the bitmap claims, for a front end's own sentence.
        EXPECT_EQ(e.Facts().fact, FailureFact::IncompleteBitmap);
        EXPECT_EQ(e.Facts().values, (std::vector<std::string>{"64", "64"}));
    }
    image.Assign(TBitmap{});
    try {
        image.Compress();
        ADD_FAILURE() << "no failure raised for an empty bitmap";
    } catch (const TCodecRefusal& e) {
        EXPECT_EQ(e.Facts().fact, FailureFact::NoPicture);
    }
}

// The named corpus files: grayscale and RGB-coded sources keep their colours, the
// four-component one is refused.
TEST(RecompressCorpus, NamedSources)
{
    const fs::path dir = CorpusDir() / "synthetic";
    VARNOTTE_REQUIRE(fs::is_directory(dir), "corpus missing: " << dir);
    TempDir tmp;
    TBandRing bands;
    for (const char* name : {"grayscale.jpg", "rgb_no_transform.jpg", "baseline_420.jpg", "progressive.jpeg"}) {
        SCOPED_TRACE(name);
        const std::string src = tmp.file(name);
        fs::copy_file(dir / name, src);
        const DecodeResult before = DecodeWithLibjpeg(ReadFileBytes(src));
        ASSERT_EQ(before.errorCode, 0);
        const OptimizeOutcome outcome = OptimizeFile(src, RecompressOnly(86), bands);
        ASSERT_EQ(outcome.Status(), OutcomeStatus::Written);
        const std::string out = ReadFileBytes(outcome.outputPath);
        const JpegFacts f = InspectJpeg(out);
        EXPECT_EQ(f.componentIds, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(f.sofMarker, std::string(name) == "progressive.jpeg" ? 0xC2 : 0xC0);
        EXPECT_FALSE(f.hasAdobe);
        const DecodeResult after = DecodeWithLibjpeg(out);
        ASSERT_EQ(after.errorCode, 0);
        ASSERT_EQ(after.image.width, before.image.width);
        ASSERT_EQ(after.image.height, before.image.height);
        const auto m0 = before.image.Mean();
        const auto m1 = after.image.Mean();
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_NEAR(m1[ch], m0[ch], 2.5) << "channel " << ch;
    }

    const std::string cmyk = tmp.file("cmyk_adobe.jpg");
    fs::copy_file(dir / "cmyk_adobe.jpg", cmyk);
    try {
        OptimizeFile(cmyk, RecompressOnly(86), bands);
        ADD_FAILURE() << "CMYK source was not refused";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("CMYK"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(OptimizedOutputPath(cmyk, false)));
}

// The band height changes nothing in the stream: one row, a height that does not
// divide the picture's, the MCU height and more rows than the picture has all give
// the bytes of a whole-picture encode of the same decode. Successive re-encodes
// through one ring reuse its storage, and rows left from an earlier file leave no
// trace in the next stream.
TEST(RecompressBands, BandHeightAndReuseLeaveTheStreamAlone)
{
    using Colour = EncodeSettings::Colour;
    const std::string sources[] = {
        EncodeWithLibjpeg(MakeTestPicture(96, 64, 1), EncodeSettings{}),
        EncodeWithLibjpeg(MakeTestPicture(40, 30, 2), EncodeSettings{.progressive = true}),
        EncodeWithLibjpeg(MakeTestPicture(160, 90, 3), EncodeSettings{.colour = Colour::Gray}),
        EncodeWithLibjpeg(MakeTestPicture(77, 45, 4), EncodeSettings{.colour = Colour::RGB}),
    };
    // The reference: the whole picture decoded, then encoded from the held pixels.
    const auto wholePicture = [](const std::string& bytes) {
        TJPEGImage image;
        image.LoadFromBytes(bytes);
        const TBitmap pixels = image.Bitmap();
        image.SetCompressionQuality(86);
        image.Assign(pixels);
        image.Compress();
        return image.Data();
    };
    for (int32_t rows : {1, 7, 16, 200}) {
        SCOPED_TRACE("band of " + std::to_string(rows) + " rows");
        TBandRing ring(rows);
        for (int round = 0; round < 2; ++round)
            for (const std::string& source : sources) {
                TJPEGImage image;
                image.LoadFromBytes(source);
                RecompressJpeg(image, 86, ring);
                EXPECT_TRUE(image.Data() == wholePicture(source)) << "streams differ";
            }
        // The ring's storage has grown to the largest band (96 pixels of three bytes;
        // the grey picture's rows hold one palette index per pixel) and stayed.
        ASSERT_EQ(ring.bands.size(), 1u);
        const uint8_t* storage = ring.bands[0].data();
        TJPEGImage image;
        image.LoadFromBytes(sources[0]);
        RecompressJpeg(image, 86, ring);
        EXPECT_EQ(ring.bands[0].data(), storage);
        EXPECT_EQ(ring.bands[0].size(), static_cast<size_t>(96) * 3 * static_cast<size_t>(rows));
    }
}

// On two threads (decode beside encode) the stream is the one a single thread writes,
// for every kind of source and through a reused ring. A decode that fails after its
// last row (a table with a bad index behind the scan, read when the decode finishes,
// while the encoder may still be at work) stops both threads with the failure a
// single thread raises, and the image keeps its source stream.
TEST(RecompressThreads, TwoThreadsWriteWhatOneWrites)
{
    using Colour = EncodeSettings::Colour;
    struct Case {
        const char* label;
        EncodeSettings settings;
        bool lowColourDisplay;
    };
    const Case cases[] = {
        {"baseline", EncodeSettings{}, false},
        {"progressive", EncodeSettings{.progressive = true}, false},
        {"grayscale", EncodeSettings{.colour = Colour::Gray}, false},
        {"colour, palette decode", EncodeSettings{}, true},
    };
    TBandRing shared(16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Above the size from which a second thread is used.
        const std::string source = EncodeWithLibjpeg(MakeTestPicture(1100, 500), c.settings);
        std::string streams[2];
        for (unsigned threads : {1u, 2u}) {
            TJPEGImage image;
            image.LoadFromBytes(source);
            RecompressJpeg(image, 86, shared, threads);
            streams[threads - 1] = image.Data();
        }
        ASSERT_TRUE(DecodeWithLibjpeg(streams[0]).errorCode == 0);
        EXPECT_TRUE(streams[1] == streams[0]) << "streams differ";
    }

    const std::string good = EncodeWithLibjpeg(MakeTestPicture(1100, 500), EncodeSettings{});
    ASSERT_EQ(good.substr(good.size() - 2), "\xFF\xD9");
    const std::string badTable = good.substr(0, good.size() - 2) + std::string("\xFF\xDB\x00\x43\x05", 5) +
                                 std::string(64, '\x01') + "\xFF\xD9";
    int codes[2] = {-1, -1};
    for (unsigned threads : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        TJPEGImage image;
        image.LoadFromBytes(badTable);
        try {
            RecompressJpeg(image, 86, shared, threads);
            ADD_FAILURE() << "no failure raised";
        } catch (const std::runtime_error& e) {
            codes[threads - 1] = JpegErrorNumber(e);
        }
        EXPECT_EQ(image.Data(), badTable);
    }
    EXPECT_EQ(codes[0], JERR_DQT_INDEX);
    EXPECT_EQ(codes[1], codes[0]);
}

// A rescanned re-encode takes the encoder's coefficients as it makes them: its stream
// must be the very one that coding them in sequential data and transcoding that into
// the chosen scans gives, for every layout (edge blocks included), on one thread or
// two. For a progressive source the reference is libjpeg's progressive re-encode:
// the same coefficients, so the same pixels.
TEST(RecompressStream, RescanIsTheTranscodeOfTheSequentialReencode)
{
    using Colour = EncodeSettings::Colour;
    struct Case {
        const char* label;
        EncodeSettings settings;
        int width, height;
        unsigned threads;
    };
    const Case cases[] = {
        {"4:2:0, edge blocks", EncodeSettings{}, 77, 45, 1},
        {"4:4:4", EncodeSettings{.sampling = {0x11, 0x11, 0x11}}, 61, 33, 1},
        {"4:2:2", EncodeSettings{.sampling = {0x21, 0x11, 0x11}}, 50, 71, 1},
        {"4:4:0", EncodeSettings{.sampling = {0x12, 0x11, 0x11}}, 43, 90, 1},
        {"luma 2x2, chroma 2x1 and 1x2", EncodeSettings{.sampling = {0x22, 0x21, 0x12}}, 35, 29, 1},
        {"grey", EncodeSettings{.colour = Colour::Gray}, 83, 19, 1},
        {"a single block", EncodeSettings{}, 5, 3, 1},
        {"4:2:0 on two threads", EncodeSettings{}, 1100, 503, 2},
        {"progressive source", EncodeSettings{.progressive = true}, 77, 45, 1},
    };
    TBandRing bands;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string source = EncodeWithLibjpeg(MakeTestPicture(c.width, c.height), c.settings);
        const auto reencode = [&](bool rescan) {
            TJPEGImage image;
            image.keepSampling = true;
            image.LoadFromBytes(source);
            image.SetRescanProgressive(rescan);
            RecompressJpeg(image, 86, bands, c.threads);
            EXPECT_FALSE(image.RescanFailure().has_value());
            return image.Data();
        };
        const std::string rescanned = reencode(true);
        const JpegFacts facts = InspectJpeg(rescanned);
        ASSERT_TRUE(facts.valid);
        EXPECT_EQ(facts.sofMarker, 0xC2);
        EXPECT_EQ(facts.sampling, InspectJpeg(source).sampling);
        const std::string plain = reencode(false);
        if (c.settings.progressive) {
            ASSERT_EQ(InspectJpeg(plain).sofMarker, 0xC2);
            const DecodeResult a = DecodeWithLibjpeg(rescanned), b = DecodeWithLibjpeg(plain);
            ASSERT_EQ(a.errorCode, 0);
            EXPECT_TRUE(a.image.rgb == b.image.rgb) << "pixels differ";
            continue;
        }
        ASSERT_EQ(InspectJpeg(plain).sofMarker, 0xC0);
        const std::string coded = TranscodeCoefficients(plain, {.optimizeCoding = true, .progressive = true}, {});
        const std::optional<std::string> expected = SpliceCodedImage(plain, coded);
        ASSERT_TRUE(expected.has_value());
        EXPECT_EQ(rescanned.size(), expected->size());
        EXPECT_TRUE(rescanned == *expected) << "streams differ";
    }
}
