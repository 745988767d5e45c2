/*
 * Builds JPEG byte streams for tests, either by framing payloads by hand or by encoding a
 * generated bitmap through TJPEGImage. Segment frames a payload with FF, the marker and a length
 * that counts its own two bytes, and FillerSegment and MinimalExifSegment build on it. EncodedJpeg
 * and MakeJpeg produce real encoded streams. WithLeadingSegments and WithoutQuantTables rewrite
 * such a stream by walking segment lengths from just after SOI.
 */
#include "jpegFixtures.h"

#include "bitmap.h"
#include "jpegImage.h"

#include <memory>
#include <stdexcept>
#include <vector>

namespace fixtures {

std::string Segment(uint8_t marker, const std::string& payload)
{
    // The length counts its own two bytes, so a 5-byte payload gives n = 7, written 0x00 0x07; a
    // payload over 65533 bytes cannot be framed and throws.
    const size_t n = payload.size() + 2;
    if (n > 0xFFFF)
        throw std::invalid_argument("segment too long");
    std::string s = {'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)};
    return s + payload;
}

std::string FillerSegment(uint8_t marker, size_t n) { return Segment(marker, std::string(n, 'x')); }

std::string MinimalExifSegment(bool bigEndian)
{
    std::string tiff = bigEndian ? std::string("MM\x00\x2A\x00\x00\x00\x08", 8) : std::string("II\x2A\x00\x08\x00\x00\x00", 8);
    // The TIFF header's offset 8 points here, just past its own eight bytes: a two-byte entry
    // count and a four-byte next offset, all zero.
    tiff += std::string("\x00\x00\x00\x00\x00\x00", 6); // no entries, no next directory
    // The explicit length 6 keeps both NUL bytes, which a plain C-string constructor would stop
    // before.
    return Segment(0xE1, std::string("Exif\0\0", 6) + tiff);
}

std::string EncodedJpeg(int w, int h)
{
    // Three bytes per pixel with no row padding, so pixel (x, y) starts at (y * w + x) * 3.
    auto rows = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w * h * 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = rows->data() + (y * w + x) * 3;
            // For w = 16, x = 0 gives 0 and x = 15 gives 255; the divisor guard keeps a one-pixel
            // width from dividing by zero.
            p[0] = static_cast<uint8_t>(255 * x / (w > 1 ? w - 1 : 1)); // blue
            p[1] = static_cast<uint8_t>(255 * y / (h > 1 ? h - 1 : 1)); // green
            p[2] = 200;                                                  // red
        }
    TBitmap bmp;
    bmp.width = w;
    bmp.height = h;
    bmp.pixels = rows;
    TJPEGImage image;
    image.SetCompressionQuality(90);
    image.Assign(bmp);
    image.Compress();
    return image.Data();
}

std::string WithLeadingSegments(const std::string& encoded, std::initializer_list<std::string> segments)
{
    // rest is where the kept stream resumes: offset 2, just after SOI, or past an APP0 found at
    // offset 2. For example, APP0 length 16 gives rest = 4 + 16 = 20. Only byte 3 is checked for
    // the marker.
    size_t rest = 2;
    if (encoded.size() >= 6 && static_cast<uint8_t>(encoded[3]) == 0xE0)
        rest = 4 + (static_cast<uint8_t>(encoded[4]) << 8 | static_cast<uint8_t>(encoded[5]));
    std::string out = encoded.substr(0, 2);
    for (const auto& s : segments)
        out += s;
    return out + encoded.substr(rest);
}

} // namespace fixtures

namespace testsupport {

std::string MakeJpeg(int32_t width, int32_t height, uint8_t shade)
{
    TBitmap bmp;
    bmp.width = width;
    bmp.height = height;
    auto px = std::make_shared<std::vector<uint8_t>>(bmp.RowBytes() * static_cast<size_t>(height));
    // xorshift keeps a nonzero state nonzero, and this start value is nonzero for every shade.
    uint32_t x = 2463534242u ^ shade; // xorshift noise: costly to encode, like a photo
    for (uint8_t& b : *px) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte is shade plus 0..63 from the low six bits, wrapping modulo 256 when shade is
        // above 192.
        b = static_cast<uint8_t>(shade + (x & 0x3F));
    }
    bmp.pixels = px;
    TJPEGImage image;
    image.Assign(bmp);
    image.SetCompressionQuality(95);
    image.Compress();
    return image.Data();
}

std::string WithoutQuantTables(const std::string& jpeg)
{
    std::string out = jpeg.substr(0, 2);
    size_t p = 2;
    // Segments are walked by their lengths alone, which needs FF, the marker and two length bytes
    // present; fill bytes are not skipped.
    while (p + 4 <= jpeg.size()) {
        const auto marker = static_cast<unsigned char>(jpeg[p + 1]);
        if (marker == 0xDA) // SOS: the rest is scan data
            break;
        // len includes its own two bytes, so the whole segment with FF and marker spans len + 2
        // bytes.
        const size_t len = 256u * static_cast<unsigned char>(jpeg[p + 2]) + static_cast<unsigned char>(jpeg[p + 3]);
        if (marker != 0xDB)
            out += jpeg.substr(p, len + 2);
        p += len + 2;
    }
    // SOS and everything after it, or whatever was left when the walk ran short, is appended
    // unchanged.
    return out + jpeg.substr(p);
}

} // namespace testsupport
