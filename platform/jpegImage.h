// TJPEGImage: the codec image over libjpeg. It holds a file's encoded JPEG stream
// (after loading, the file's bytes unchanged), its size, a progressive flag and a
// cached decode. Failures of libjpeg are raised as std::runtime_error "JPEG-Fehler #n".
#pragma once

#include "bitmap.h"
#include "codecLimits.h"

#include <cstdint>
#include <string>
#include <vector>

class TJPEGImage {
public:
    // What loading and decoding this image may cost; set before loading.
    TCodecLimits limits;
    // The run's memory, shared with the other files in hand; none: this image's own
    // budget of limits.maxMemoryBytes.
    TMemoryBudget* memoryBudget = nullptr;
    // A warning of libjpeg ends the decode with TDamagedInput, like djpeg -strict.
    bool strict = false;

    // Reads the whole file and its frame header. Only regular files are opened. A
    // non-empty file that does not start with FF D8 is refused after its first two
    // bytes, one above limits.maxInputBytes with TLimitExceeded before it is read.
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
    // Decodes the encoded stream band by band and lets the rows go: a check for the
    // warnings (and, with strict, the failure) that a re-encode would meet.
    void Check(TBandRing& ring);
    // What libjpeg warned about in the last decode (Recompress, Check, Bitmap), in
    // its own words, each text once; empty for an undamaged stream.
    const std::vector<std::string>& Warnings() const { return warnings_; }

    // The encoded stream, whole.
    const std::string& Data() const { return data_; }
    void SaveToStream(std::string& out) const { out.append(data_); }

    // Whether the display had 8 bits per pixel or fewer (colour output is then
    // quantised too). A build without a display treats it as deeper.
    static bool lowColorDisplay;

private:
    std::string data_;
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool progressive_ = false;
    uint8_t quality_ = 90;
    bool optimizeCoding_ = false;
    TBitmap pixels_;
    bool hasPixels_ = false;
    std::vector<std::string> warnings_;

    void ReadHeader();
    void Decode();
};
