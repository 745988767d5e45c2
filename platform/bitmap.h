// TBitmap: a whole picture's pixels as the codec decodes them. TBandRing: the few
// bands of rows that pass from the decoder to the encoder during a re-encode.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

enum class TPixelFormat {
    pf8bit,  // one palette index per pixel
    pf24bit, // three bytes per pixel, stored blue, green, red
    pfGrey8, // one grey level per pixel (a re-encode that keeps a grey source grey)
};

class TBitmap {
public:
    int32_t width = 0;
    int32_t height = 0;
    TPixelFormat pixelFormat = TPixelFormat::pf24bit;
    // Palette entries of a pf8bit bitmap as red, green, blue.
    std::vector<std::array<uint8_t, 3>> palette;
    // Rows without padding. Shared between copies: a bitmap handed on to the codec
    // costs no second full-size buffer. Never written after it is filled.
    std::shared_ptr<const std::vector<uint8_t>> pixels;

    int BytesPerPixel() const { return pixelFormat == TPixelFormat::pf24bit ? 3 : 1; }
    size_t RowBytes() const { return static_cast<size_t>(width) * static_cast<size_t>(BytesPerPixel()); }
    const uint8_t* ScanLine(int32_t y) const { return pixels->data() + RowBytes() * static_cast<size_t>(y); }
    bool Empty() const { return !pixels || width <= 0 || height <= 0; }
};

// The re-encode never holds a whole picture: the decoder writes bandRows rows at a
// time into a band and the encoder takes them from there. Whoever runs re-encodes
// owns one ring and hands it to each of them, so the bands' memory serves file after
// file; nothing but the re-encode reads it.
class TBandRing {
public:
    static constexpr int32_t DefaultBandRows = 16;

    explicit TBandRing(int32_t rows = DefaultBandRows) : bandRows(rows > 0 ? rows : 1) {}

    int32_t bandRows;

    // Of the last re-encode: the format of the decoded rows and, for pf8bit, the
    // palette they index (red, green, blue).
    TPixelFormat pixelFormat = TPixelFormat::pf24bit;
    std::vector<std::array<uint8_t, 3>> palette;

    // Storage, grown as needed and kept: one buffer per band in flight, and the
    // encoder's buffer for palette rows expanded to three bytes per pixel.
    std::vector<std::vector<uint8_t>> bands;
    std::vector<uint8_t> expanded;
};
