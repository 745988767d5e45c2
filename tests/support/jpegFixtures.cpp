#include "jpegFixtures.h"

#include "jpegImage.h"

#include <memory>
#include <vector>

namespace testsupport {

std::string MakeJpeg(int32_t width, int32_t height, uint8_t shade)
{
    TBitmap bmp;
    bmp.width = width;
    bmp.height = height;
    auto px = std::make_shared<std::vector<uint8_t>>(bmp.RowBytes() * static_cast<size_t>(height));
    uint32_t x = 2463534242u ^ shade; // xorshift noise: costly to encode, like a photo
    for (uint8_t& b : *px) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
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
    while (p + 4 <= jpeg.size()) {
        const auto marker = static_cast<unsigned char>(jpeg[p + 1]);
        if (marker == 0xDA) // SOS: the rest is scan data
            break;
        const size_t len = 256u * static_cast<unsigned char>(jpeg[p + 2]) + static_cast<unsigned char>(jpeg[p + 3]);
        if (marker != 0xDB)
            out += jpeg.substr(p, len + 2);
        p += len + 2;
    }
    return out + jpeg.substr(p);
}

} // namespace testsupport
