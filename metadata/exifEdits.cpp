// TImageInfo: the in-place edits of the container's EXIF segment. Both rest on
// what the walk recorded and do not parse the segment again.
#include "imageInfo.h"

#include "imgData.h"

void TImageInfo::PatchImageSize(int32_t height, int32_t width)
{
    // A file without both size tags is never patched.
    if (imageHeight <= 0 || imageWidth <= 0)
        return;
    if (width == imageWidth && height == imageHeight)
        return;
    if (!container || !container->exifSection)
        return;
    std::string& content = container->exifSection->content;
    const auto size = static_cast<int64_t>(content.size());
    const auto byteAt = [&](int64_t at) { return static_cast<uint8_t>(content[static_cast<size_t>(at)]); };
    const bool mm = container->bigEndian;

    // Writes value into the 4-byte value field at offset at, in the form its entry's
    // type (6 bytes before the field) gives; a field that does not lie wholly inside
    // the content is left alone.
    const auto patch = [&](int64_t at, int32_t value) {
        if (at - 6 < 0 || at + 4 > size)
            return;
        const unsigned type = mm ? byteAt(at - 6) * 256u + byteAt(at - 5) : byteAt(at - 5) * 256u + byteAt(at - 6);
        if (type == 3) { // SHORT: the first two bytes of the field, the other two stay
            const auto v = static_cast<uint16_t>(value);
            content[static_cast<size_t>(at)] = static_cast<char>(mm ? v >> 8 : v & 0xFF);
            content[static_cast<size_t>(at + 1)] = static_cast<char>(mm ? v & 0xFF : v >> 8);
        } else {
            container->Write32(content, value, at);
        }
    };
    patch(OffsetOf(heightValuePos), height);
    patch(OffsetOf(widthValuePos), width);
}

void TImageInfo::CutAtThumbnail()
{
    if (!container || !container->exifSection || thumbDirOffset <= 0)
        return;
    tSection& section = *container->exifSection;
    // The thumbnail directory lies at content offset 8 + thumbDirOffset (behind the
    // length bytes and the EXIF identifier): the content keeps the bytes before it.
    const int64_t newLength = int64_t{thumbDirOffset} + 8;
    if (newLength >= static_cast<int64_t>(section.content.size()))
        return;
    section.content.resize(static_cast<size_t>(newLength));
    section.length = static_cast<int32_t>(newLength);
    section.content[0] = static_cast<char>((newLength >> 8) & 0xFF);
    section.content[1] = static_cast<char>(newLength & 0xFF);
}
