// TBitmap: the pixels that pass between the codec's decoder and encoder.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

enum class TPixelFormat {
    pf8bit,  // one palette index per pixel
    pf24bit, // three bytes per pixel, stored blue, green, red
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
