#include "orientationExif.h"

#include "imageInfo.h"

namespace {
constexpr uint16_t OrientationTag = 0x0112;
constexpr uint16_t TypeShort = 3;
} // namespace

int32_t ExifOrientation(const TImageInfo& info)
{
    // Read by its type when walked: some writers store it as a LONG.
    const int32_t value = info.orientation.value_or(0);
    return value >= 1 && value <= 8 ? value : 0;
}

tSection OrientationOnlyExifSection(uint16_t orientation)
{
    const auto b = [](unsigned v) { return static_cast<char>(v & 0xFF); };
    std::string payload("Exif\0\0", 6);
    payload += std::string("MM\x00\x2A\x00\x00\x00\x08", 8); // TIFF header: the directory at 8
    payload += std::string("\x00\x01", 2);                    // one entry
    payload += {b(OrientationTag >> 8), b(OrientationTag), b(0), b(TypeShort)};
    payload += std::string("\x00\x00\x00\x01", 4);              // one value
    payload += {b(orientation >> 8), b(orientation), b(0), b(0)}; // in the entry, left-aligned
    payload += std::string("\x00\x00\x00\x00", 4);              // no next directory
    tSection s;
    s.marker = 0xE1;
    s.length = static_cast<int32_t>(payload.size() + 2);
    s.content = {b(static_cast<unsigned>(s.length) >> 8), b(static_cast<unsigned>(s.length))};
    s.content += payload;
    return s;
}
