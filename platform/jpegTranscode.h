// Lossless transcode: the source's quantised DCT coefficients written out again with
// other entropy coding (optimised Huffman tables, progressive scans), through
// libjpeg's coefficient interface. The decoded pixels stay exactly the source's.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

struct TranscodeSettings {
    bool optimizeCoding = false; // Huffman tables made for this image
    bool progressive = false;    // progressive scans (a progressive source stays progressive anyway)
};

// The source cannot be transcoded without doubt: libjpeg failed on it (not a JPEG
// stream it reads, a precision it does not handle), or warned about damaged data
// (whose decode would be libjpeg's guess). what() says why.
struct TranscodeRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Returns a stream of SOI, the coding segments (DQT, SOF, DHT), the scans and EOI,
// without any APPn or COM segment: the caller puts the source's own segments in.
// The source's restart interval and anything behind its EOI are not carried over.
// Sources of more than maxPixels pixels are refused before their coefficients are read.
std::string TranscodeCoefficients(std::string_view jpeg, const TranscodeSettings& settings, uint64_t maxPixels);
