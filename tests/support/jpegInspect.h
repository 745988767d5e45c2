// Test-side JPEG tools that do not go through the codec under test: a marker walk
// that reports frame facts and quantisation tables, and a plain libjpeg decoder and
// encoder for oracles and fixtures.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct JpegFacts {
    bool valid = false;                 // SOI, a frame header and a scan header were found
    std::vector<int> markersBeforeSos;  // marker codes (0xD8, 0xE0, ...) up to and including SOS
    int sofMarker = 0;                  // 0xC0 baseline, 0xC2 progressive, ...
    int width = 0, height = 0;
    std::vector<int> componentIds;
    std::vector<int> sampling;          // H*16+V per component
    std::vector<int> componentTables;   // quantisation table of each component
    // Quantisation tables as written (zigzag order), by table number.
    std::map<int, std::array<uint16_t, 64>> dqt;
    std::map<int, int> dqtPrecision;    // 0 for 8-bit entries, 1 for 16-bit
    bool hasJfif = false, hasAdobe = false, hasExif = false, hasComment = false;
    int scanCount = 0;                  // SOS markers in the whole stream
    bool endsWithEoi = false;
};

// Walks the marker segments of a stream (and counts the scans behind the first SOS).
JpegFacts InspectJpeg(const std::string& jpeg);

struct RgbImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb; // red, green, blue per pixel, rows without padding

    const uint8_t* At(int x, int y) const { return rgb.data() + 3 * (static_cast<size_t>(y) * width + x); }
    // Mean of each channel over the rectangle [x0, x1) x [y0, y1).
    std::array<double, 3> Mean(int x0, int y0, int x1, int y1) const;
    std::array<double, 3> Mean() const { return Mean(0, 0, width, height); }
};

struct DecodeResult {
    int errorCode = 0;      // libjpeg message code of a failure, 0 on success
    int sourceComponents = 0;
    RgbImage image;         // grayscale is widened to three equal channels
};

// Decodes with libjpeg's own defaults (integer DCT, RGB or grayscale output).
// Four-component sources are not decoded (errorCode -1).
DecodeResult DecodeWithLibjpeg(const std::string& jpeg);

struct SampleDecode {
    int errorCode = 0;  // as in DecodeResult
    int width = 0, height = 0;
    int components = 0; // of the source
    std::vector<uint8_t> samples; // libjpeg's output rows, every channel it writes
};

// Decodes with libjpeg's defaults into its default output colour space, keeping
// every channel: four-component sources come out as CMYK.
SampleDecode DecodeSamplesWithLibjpeg(const std::string& jpeg);

struct EncodeSettings {
    int quality = 90;
    bool forceBaseline = true;
    // CMYK and YCCK take the picture as C=255-R, M=255-G, Y=255-B, K=0.
    enum class Colour { YCbCr, RGB, Gray, CMYK, YCCK } colour = Colour::YCbCr;
    bool progressive = false;
    // Sequential, but one scan per component (so the file has several scans).
    bool separateScans = false;
    // Sampling factors of the first three components as H*16+V (0x22: 2x2); 0: libjpeg's.
    int sampling[3] = {0, 0, 0};
};

// One scan header's parameters: the components' indices in the frame, the band
// and the bits.
struct ScanHeader {
    std::vector<int> components;
    int Ss = 0, Se = 0, Ah = 0, Al = 0;
    bool operator==(const ScanHeader&) const = default;
};

// The scan headers of a stream, in order (empty where it cannot be walked).
std::vector<ScanHeader> ScanHeadersOf(const std::string& jpeg);

// libjpeg's own lossless transcode of jpeg into the given progressive scans, each with
// the optimal Huffman table that libjpeg counts for it: SOI, tables, scans, EOI (no
// JFIF or Adobe segment). Empty when libjpeg refuses.
std::string TranscodeWithLibjpeg(const std::string& jpeg, const std::vector<ScanHeader>& scans);

// Encodes with plain libjpeg; the fixture maker of the tests.
std::string EncodeWithLibjpeg(const RgbImage& image, const EncodeSettings& settings);

// The two quantisation tables (luminance, chrominance; zigzag order as in DQT) that
// libjpeg's jpeg_set_quality gives for quality, limited to baseline values.
std::array<std::array<uint16_t, 64>, 2> LibjpegQuantTables(int quality);

// A synthetic photo-like picture: gradients, a few solid patches and some noise.
RgbImage MakeTestPicture(int width, int height, uint32_t seed = 1);

// Writes a binary PPM (P6, maxval 255).
std::string ToPpm(const RgbImage& image);

// The whole segments of a JPEG stream behind SOI up to the first one with stopMarker,
// each with its marker bytes (read by their lengths alone, without fill bytes).
std::vector<std::string> SegmentsBefore(const std::string& jpeg, int stopMarker);

// Removes every marker segment with the given code before the first SOS.
std::string StripSegments(const std::string& jpeg, int marker);

} // namespace testsupport
