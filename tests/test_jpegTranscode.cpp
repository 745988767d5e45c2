// The lossless transcode: other entropy coding, the very same pixels; and the sources
// it must refuse rather than guess at.
#include "jpegFixtures.h"
#include "jpegInspect.h"
#include "jpegSegments.h"
#include "jpegTranscode.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace testsupport;

namespace {

using Colour = EncodeSettings::Colour;

struct Source {
    const char* label;
    std::string bytes;
};

std::vector<Source> Sources()
{
    return {
        {"baseline 4:2:0, odd size", EncodeWithLibjpeg(MakeTestPicture(77, 45), {})},
        {"progressive", EncodeWithLibjpeg(MakeTestPicture(64, 48, 2), {.progressive = true})},
        {"grayscale", EncodeWithLibjpeg(MakeTestPicture(50, 30, 3), {.colour = Colour::Gray})},
        {"RGB-coded", EncodeWithLibjpeg(MakeTestPicture(40, 40, 4), {.colour = Colour::RGB})},
        {"one scan per component", EncodeWithLibjpeg(MakeTestPicture(33, 17, 5), {.separateScans = true})},
        {"CMYK", EncodeWithLibjpeg(MakeTestPicture(24, 24, 6), {.colour = Colour::CMYK})},
        {"YCCK", EncodeWithLibjpeg(MakeTestPicture(24, 24, 7), {.colour = Colour::YCCK})},
        // Quality 5 without the baseline limit: 16-bit quantisation tables.
        {"16-bit tables", EncodeWithLibjpeg(MakeTestPicture(32, 32, 8), {.quality = 5, .forceBaseline = false})},
    };
}

std::string Transcoded(const std::string& source, TranscodeSettings settings)
{
    const std::optional<std::string> spliced =
        SpliceCodedImage(source, TranscodeCoefficients(source, settings, TCodecLimits{}));
    if (!spliced)
        throw std::runtime_error("the streams do not splice");
    return *spliced;
}

} // namespace

TEST(JpegTranscode, EveryPixelStaysAsItWas)
{
    const TranscodeSettings settingsTable[] = {{.optimizeCoding = true}, {.progressive = true},
                                               {.optimizeCoding = true, .progressive = true}};
    for (const Source& s : Sources()) {
        const SampleDecode before = DecodeSamplesWithLibjpeg(s.bytes);
        ASSERT_EQ(before.errorCode, 0) << s.label;
        const JpegFacts source = InspectJpeg(s.bytes);
        for (const TranscodeSettings& settings : settingsTable) {
            SCOPED_TRACE(std::string(s.label) + (settings.optimizeCoding ? " optimize" : "") +
                         (settings.progressive ? " progressive" : ""));
            const std::string out = Transcoded(s.bytes, settings);
            const SampleDecode after = DecodeSamplesWithLibjpeg(out);
            ASSERT_EQ(after.errorCode, 0);
            EXPECT_EQ(after.width, before.width);
            EXPECT_EQ(after.components, before.components);
            EXPECT_TRUE(after.samples == before.samples) << "decoded samples differ";

            const JpegFacts facts = InspectJpeg(out);
            EXPECT_EQ(facts.componentIds, source.componentIds);
            EXPECT_EQ(facts.dqt, source.dqt);
            // A source of several scans (progressive, or one scan per component) comes
            // out progressive, as the re-encode does; 16-bit tables make it extended.
            const bool progressive = settings.progressive || source.scanCount > 1;
            const int sequential = source.sofMarker == 0xC1 ? 0xC1 : 0xC0;
            EXPECT_EQ(facts.sofMarker, progressive ? 0xC2 : sequential);
        }
    }
}

// A picture of noise: every coefficient busy, so that holding bits back pays.
RgbImage Noise(int width, int height, uint32_t seed)
{
    RgbImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    for (uint8_t& v : image.rgb) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint8_t>(seed >> 24);
    }
    return image;
}

// Blocks of random red against green at one brightness: the red chroma's DC busy,
// the blue chroma's still, so that the two are better coded with tables of their own.
RgbImage RedGreenBlocks(int width, int height, uint32_t seed)
{
    RgbImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 3)};
    for (int by = 0; by < height; by += 8)
        for (int bx = 0; bx < width; bx += 8) {
            seed = seed * 1664525u + 1013904223u;
            const int d = static_cast<int>(seed >> 25) - 64;
            for (int y = by; y < std::min(by + 8, height); ++y)
                for (int x = bx; x < std::min(bx + 8, width); ++x) {
                    uint8_t* px = image.rgb.data() + 3 * (static_cast<size_t>(y) * width + x);
                    px[0] = static_cast<uint8_t>(128 + d);
                    px[1] = static_cast<uint8_t>(128 - d * 299 / 587);
                    px[2] = 128;
                }
        }
    return image;
}

TEST(JpegTranscode, ChosenScansComeOutAsLibjpegCodesThemWithItsOwnCounts)
{
    // The tables come from the scan choice's tallies, not from libjpeg's counting
    // pass: a count that differs shows as other bytes (or a symbol without a code).
    std::vector<Source> sources = Sources();
    sources.push_back({"noise at 98", EncodeWithLibjpeg(Noise(96, 80, 21), {.quality = 98})});
    sources.push_back({"noise at 75, 4:2:2",
                       EncodeWithLibjpeg(Noise(70, 52, 22), {.quality = 75, .sampling = {0x21, 0x11, 0x11}})});
    sources.push_back({"photo at 95, 4:4:0", EncodeWithLibjpeg(MakeTestPicture(200, 150, 23),
                                                               {.quality = 95, .sampling = {0x12, 0x11, 0x11}})});
    sources.push_back({"red and green blocks, 4:4:4", EncodeWithLibjpeg(RedGreenBlocks(256, 192, 24),
                                                                        {.quality = 90, .sampling = {0x11, 0x11, 0x11}})});
    // More blocks than one end-of-band run holds (0x7FFF), nearly all without coefficients.
    const RgbImage flat{1536, 192, std::vector<uint8_t>(1536 * 192 * 3, 128)};
    sources.push_back({"flat grey, 36864 blocks", EncodeWithLibjpeg(flat, {.colour = Colour::Gray})});
    bool heldBitsBack = false, dcAlone = false;
    for (const Source& s : sources) {
        SCOPED_TRACE(s.label);
        const std::string ours =
            TranscodeCoefficients(s.bytes, {.optimizeCoding = true, .progressive = true}, TCodecLimits{});
        const std::vector<ScanHeader> scans = ScanHeadersOf(ours);
        ASSERT_FALSE(scans.empty());
        const size_t components = InspectJpeg(ours).componentIds.size();
        for (const ScanHeader& scan : scans) {
            heldBitsBack |= scan.Ah > 0 && scan.Ss > 0;
            dcAlone |= scan.Ss == 0 && scan.Ah == 0 && scan.components.size() == 1 && components > 1;
        }
        const std::string libjpeg = TranscodeWithLibjpeg(s.bytes, scans);
        ASSERT_FALSE(libjpeg.empty());
        EXPECT_EQ(ours.size(), libjpeg.size());
        EXPECT_TRUE(ours == libjpeg) << "the streams differ";
    }
    EXPECT_TRUE(heldBitsBack) << "no source was given an AC refinement scan: the fixtures no longer reach it";
    EXPECT_TRUE(dcAlone) << "no source of several components was given a DC scan per component";
}

TEST(JpegTranscode, OptimisedTablesMakeABaselinePhotoSmaller)
{
    const std::string source = EncodeWithLibjpeg(MakeTestPicture(320, 240, 9), {.quality = 90});
    const size_t optimized = Transcoded(source, {.optimizeCoding = true}).size();
    const size_t progressive = Transcoded(source, {.optimizeCoding = true, .progressive = true}).size();
    EXPECT_LT(optimized, source.size());
    EXPECT_LT(progressive, source.size());
}

TEST(JpegTranscode, ArithmeticCodedSourceComesOutHuffmanCodedWithItsPixels)
{
    const std::string jpegtran = FindTool("jpegtran");
    VARNOTTE_REQUIRE(!jpegtran.empty(), "jpegtran not found (package libjpeg-turbo-progs)");
    TempDir dir;
    WriteFileBytes(dir.file("in.jpg"), EncodeWithLibjpeg(MakeTestPicture(48, 40, 10), {}));
    const std::string cmd =
        jpegtran + " -arithmetic -outfile " + dir.file("arith.jpg") + " " + dir.file("in.jpg") + " 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string arith = ReadFileBytes(dir.file("arith.jpg"));
    ASSERT_EQ(InspectJpeg(arith).sofMarker, 0xC9);

    const std::string out = Transcoded(arith, {.optimizeCoding = true});
    EXPECT_EQ(InspectJpeg(out).sofMarker, 0xC0);
    EXPECT_TRUE(DecodeSamplesWithLibjpeg(out).samples == DecodeSamplesWithLibjpeg(arith).samples);
}

TEST(JpegTranscode, RefusesWhatItCannotCarryOverExactly)
{
    const std::string good = EncodeWithLibjpeg(MakeTestPicture(64, 48, 11), {});
    std::string twelveBit = good;
    const JpegSegmentWalk walk = WalkJpegSegments(good);
    for (const JpegSegment& s : walk.segments)
        if (s.marker == 0xC0)
            twelveBit[s.offset + 4] = 12; // the frame's sample precision
    struct Case {
        const char* label;
        std::string bytes;
        const char* reason;
        bool damaged;
    } cases[] = {
        {"cut short", good.substr(0, good.size() * 6 / 10), "JPEG-Warnung", true},
        {"12-bit samples", twelveBit, "JPEG-Fehler", false},
        {"no quantisation tables", WithoutQuantTables(good), "JPEG-Fehler", false},
        {"empty", "", "JPEG-Fehler", false},
        {"not a JPEG", "GIF89a and so on", "JPEG-Fehler", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            TranscodeCoefficients(c.bytes, {.optimizeCoding = true}, TCodecLimits{});
            ADD_FAILURE() << "transcoded";
        } catch (const TranscodeRefused& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            EXPECT_EQ(e.Damage().empty(), !c.damaged) << e.Damage();
            EXPECT_EQ(e.Warned(), c.damaged);
            // what() is libjpeg's words and its number, which also come apart.
            EXPECT_NE(std::string(e.what()).find(e.Message() + " (" + c.reason + " #" + std::to_string(e.Code()) + ")"),
                      std::string::npos)
                << e.what();
        }
    }
}

TEST(JpegTranscode, LimitsHoldBeforeTheCostIsPaid)
{
    const std::string progressive = EncodeWithLibjpeg(MakeTestPicture(64, 48, 14), {.progressive = true});
    struct Case {
        const char* label;
        TCodecLimits limits;
        const char* reason;
    } cases[] = {
        {"pixels", {.maxPixels = 64 * 48 - 1}, "Pixel"},
        {"scans", {.maxScans = 3}, "Scans"},
        {"memory", {.maxMemoryBytes = 4096}, "Speicher"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        try {
            TranscodeCoefficients(progressive, {.optimizeCoding = true}, c.limits);
            ADD_FAILURE() << "transcoded";
        } catch (const TLimitExceeded& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // At the limits themselves it goes through.
    EXPECT_NO_THROW(TranscodeCoefficients(progressive, {}, {.maxPixels = 64 * 48, .maxScans = 10}));
}
