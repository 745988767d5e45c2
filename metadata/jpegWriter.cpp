// The edits of the container and the output file: SOI, the header rows, the source's
// other segments as far as the image data keep them, then the image data.
#include "imageInfo.h"
#include "imgData.h"
#include "jpegSegments.h"

#include <string>
#include <vector>

namespace {

// A section as it stands in a file: FF, its marker code, its content.
std::string Whole(const tSection& s)
{
    std::string out;
    out.reserve(2 + s.content.size());
    out.push_back('\xFF');
    out.push_back(static_cast<char>(s.marker & 0xFF));
    out += s.content;
    return out;
}

bool IsIccProfile(const tSection& s) { return s.marker == 0xE2 && IsIccProfileSegment(Whole(s)); }

// Where the image data of a new stream begin: behind its SOI and a leading APP0,
// which the header rows stand in for.
size_t NewImageDataStart(std::string_view stream)
{
    const auto at = [&](size_t i) { return static_cast<uint8_t>(stream[i]); };
    if (stream.size() < 2 || at(0) != 0xFF || at(1) != 0xD8)
        return 0;
    size_t p = 2;
    if (stream.size() >= p + 4 && at(p) == 0xFF && at(p + 1) == 0xE0) {
        const size_t end = p + 2 + 256u * at(p + 2) + at(p + 3);
        if (end <= stream.size())
            p = end;
    }
    return p;
}

} // namespace

void TimgData::DropMetadata()
{
    if (ExifPresent()) {
        // The built-in JFIF segment takes the header's place beside a dropped EXIF.
        exifInfo.reset();
        exifSection = nullptr;
        headerSection = nullptr;
    }
    iptcSection = nullptr;
    commentSection = nullptr;
    metadataDropped_ = true;
}

void TimgData::ReplaceExif(tSection section)
{
    exifSection = &sections.emplace_back(std::move(section));
    exifInfo.reset(); // nothing of the source's EXIF is patched any more
}

void TimgData::DropIccProfile() { iccDropped_ = true; }

void TimgData::StoreComment(const std::string& text)
{
    if (!commentSection)
        commentSection = &sections.emplace_back();
    // The length field holds 16 bits; a longer text keeps only its low bits there, as
    // the field cannot say more (callers limit comments to 65533 bytes).
    const size_t n = text.size() + 2;
    commentSection->marker = 0xFE;
    commentSection->length = static_cast<int32_t>(n);
    commentSection->content.clear();
    commentSection->content.reserve(n);
    commentSection->content.push_back(static_cast<char>((n >> 8) & 0xFF));
    commentSection->content.push_back(static_cast<char>(n & 0xFF));
    commentSection->content += text;
}

void TimgData::WriteHeaderSections(std::string& out, bool jfifFits) const
{
    out += "\xFF\xD8";
    if (exifSection)
        out += Whole(*exifSection);
    else if (headerSection)
        out += Whole(*headerSection);
    else if (jfifFits)
        out += BuiltInJfifSegment;
    // Colour data, not metadata: kept unless asked otherwise, all chunks in file order.
    if (!iccDropped_)
        for (const tSection& s : sections)
            if (IsIccProfile(s))
                out += Whole(s);
    if (iptcSection)
        out += Whole(*iptcSection);
    if (commentSection)
        out += Whole(*commentSection);
}

bool TimgData::Carried(const tSection& s, ImageDataOrigin origin) const
{
    // Linked sections are written in their rows or dropped; so are the ICC chunks.
    if (readLinks_.Has(&s) || &s == exifSection || &s == iptcSection || &s == commentSection ||
        &s == headerSection || IsIccProfile(s))
        return false;
    const auto marker = static_cast<uint8_t>(s.marker);
    if (metadataDropped_ && IsMetadataMarker(marker))
        return false;
    switch (origin) {
    case ImageDataOrigin::Source:
        return true; // the scans that follow are the source's: all their tables stay
    case ImageDataOrigin::Reencoded:
        // The new stream brings its own APP0 or APP14 and tables; an MPF segment's
        // offsets point into the old stream.
        return !metadataDropped_ && ((marker >= 0xE1 && marker <= 0xED) || marker == 0xEF || marker == 0xFE) &&
               !IsMpfSegment(Whole(s));
    case ImageDataOrigin::Transcoded:
        // Only the coding is new: APP0 and APP14 (which says how the colours are
        // coded) stay, the tables are the new stream's.
        return !IsCodingMarker(marker) && !IsMpfSegment(Whole(s));
    }
    return false;
}

void TimgData::WriteJpeg(const CodecStream& image, const TByteSink& sink, bool adjustSize)
{
    if (adjustSize && exifInfo)
        exifInfo->PatchImageSize(image.height, image.width);

    std::vector<std::string> carried;
    for (const tSection& s : sections)
        if (Carried(s, image.origin))
            carried.push_back(Whole(s));
    const size_t dataStart = image.origin == ImageDataOrigin::Source ? WalkJpegSegments(image.data).restOffset
                                                                     : NewImageDataStart(image.data);
    const std::string_view data = dataStart < image.data.size() ? image.data.substr(dataStart) : std::string_view();

    bool jfifFits = true;
    if (!exifSection && !headerSection) {
        // A JFIF header would say YCbCr where the data are coded in RGB: asked of what
        // follows the header rows, and only where the built-in one would be written.
        std::vector<std::string_view> behind(carried.begin(), carried.end());
        for (const JpegSegment& s : WalkSegmentsFrom(image.data, dataStart).segments)
            behind.push_back(image.data.substr(s.offset, s.size));
        jfifFits = !JfifMisstatesColours(behind);
    }
    std::string head;
    WriteHeaderSections(head, jfifFits);
    for (const std::string& segment : carried)
        head += segment;
    sink(head);
    if (!data.empty())
        sink(data);
}
