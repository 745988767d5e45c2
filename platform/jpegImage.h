// TJPEGImage: the codec image over libjpeg. It holds a file's encoded JPEG stream
// (after loading, the file's bytes unchanged), its size, a progressive flag and a
// cached decode. Failures of libjpeg are raised as std::runtime_error "JPEG-Fehler #n".
#pragma once

#include "bitmap.h"

#include <cstdint>
#include <string>

// Images above this many pixels are refused before any pixel buffer is allocated
// (about 800 MB of 24-bit rows), so a forged frame header cannot exhaust memory.
constexpr uint64_t MaxImagePixels = uint64_t{1} << 28;

class TJPEGImage {
public:
    // Reads the whole file and its frame header. Only regular files are opened.
    void LoadFromFile(const std::string& path);
    // Takes an encoded stream as if it had been loaded from a file.
    void LoadFromBytes(std::string bytes);

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool ProgressiveEncoding() const { return progressive_; }
    uint8_t CompressionQuality() const { return quality_; }
    void SetCompressionQuality(uint8_t q) { quality_ = q; }
    // Huffman tables made for the image (libjpeg's optimize_coding); off unless asked for.
    void SetOptimizeCoding(bool on) { optimizeCoding_ = on; }

    // The decoded pixels (decoded on first use and cached).
    const TBitmap& Bitmap();
    // Holds bmp's pixels instead of any encoded data; the progressive flag stays.
    void Assign(const TBitmap& bmp);
    // Encodes the held pixels into a new encoded stream.
    void Compress();
    // Decodes the encoded stream and encodes its rows again at the quality, in one
    // pass over bands of rows that pass through ring: the whole picture is never held.
    // With threads 2 (and a picture of some size) the encode runs on a second thread
    // beside the decode; the stream is the same. Afterwards the image holds the new
    // stream (no cached decode). On a failure, on either thread, both stop and the
    // image keeps its source stream.
    void Recompress(TBandRing& ring, unsigned threads = 1);

    // The encoded stream, whole.
    const std::string& Data() const { return data_; }
    void SaveToStream(std::string& out) const { out.append(data_); }

    // Whether the display had 8 bits per pixel or fewer (colour output is then
    // quantised too). A build without a display treats it as deeper.
    static bool lowColorDisplay;
    // The pixel limit in force; set once at start-up (before any thread runs).
    static uint64_t maxPixels;

private:
    std::string data_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool progressive_ = false;
    uint8_t quality_ = 90;
    bool optimizeCoding_ = false;
    TBitmap pixels_;
    bool hasPixels_ = false;

    void ReadHeader();
    void Decode();
};
