// The output file: SOI, the kept header segments, then the codec stream behind
// its own leading segments.
#include "imageInfo.h"
#include "imgData.h"
#include "jpegSegments.h"

#include <string>

namespace {

void AppendSection(std::string& out, const tSection& s)
{
    out.push_back('\xFF');
    out.push_back(static_cast<char>(s.marker & 0xFF));
    out += s.content;
}

} // namespace

void TimgData::StoreComment(const std::string& text)
{
    if (!commentSection) {
        sectionCount += 1;
        commentSection = &Slot(sectionCount);
    }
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
        AppendSection(out, *exifSection);
    else if (headerSection)
        AppendSection(out, *headerSection);
    else if (jfifFits)
        out += BuiltInJfifSegment;
    for (const std::string& segment : iccSegments)
        out += segment;
    if (iptcSection)
        AppendSection(out, *iptcSection);
    if (commentSection)
        AppendSection(out, *commentSection);
}

size_t CodecDataStart(std::string_view codec)
{
    static constexpr unsigned char sequence[] = {0xE0, 0xE2, 0xE1, 0xED, 0xFE, 0xE1, 0xE2, 0xEE};
    size_t p = 2;
    for (const unsigned char c : sequence) {
        // A segment needs its marker bytes and length field; less than that never matches.
        if (p > codec.size() || codec.size() - p < 4)
            break;
        const auto b = [&](size_t i) { return static_cast<unsigned char>(codec[p + i]); };
        const size_t size = 256u * b(2) + b(3) + 2;
        // Only a real marker: bytes of a damaged stream that merely hold the code behind
        // another byte would skip the image data itself and leave an output without it.
        // An Adobe segment that says the frame is RGB, CMYK or YCCK stays: without it
        // decoders would read the colours wrongly.
        if (b(0) == 0xFF && b(1) == c && !(c == 0xEE && IsColourAdobeSegment(codec.substr(p, size))))
            p += size;
    }
    return p;
}

std::vector<std::string_view> CodecDataPieces(std::string_view codec, size_t from, bool dropMetadata,
                                              bool dropIccProfile)
{
    std::vector<std::string_view> pieces;
    if (from >= codec.size())
        return pieces;
    const auto at = [&](size_t i) { return static_cast<unsigned char>(codec[i]); };
    size_t start = from; // the first byte not yet handed out
    for (size_t q = from; (dropMetadata || dropIccProfile) && q < codec.size() && at(q) == 0xFF;) {
        size_t m = q + 1; // the marker code, behind any fill bytes
        while (m < codec.size() && at(m) == 0xFF)
            ++m;
        if (m + 3 > codec.size())
            break;
        const unsigned char marker = at(m);
        // SOS ends the part that is looked at; so does a code without a length field,
        // which cannot stand here in a sound stream.
        if (marker == 0xDA || marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9))
            break;
        const size_t length = 256u * at(m + 1) + at(m + 2);
        if (length < 2 || length > codec.size() - m - 1)
            break;
        const size_t end = m + 1 + length;
        if ((dropMetadata && IsMetadataMarker(marker)) ||
            (dropIccProfile && IsIccProfileSegment(codec.substr(m - 1, length + 2)))) {
            if (q > start)
                pieces.push_back(codec.substr(start, q - start));
            start = end;
        }
        q = end;
    }
    if (start < codec.size())
        pieces.push_back(codec.substr(start));
    return pieces;
}

void TimgData::WriteJpeg(const CodecStream& image, const TByteSink& sink, bool adjustSize, bool dropCodecMetadata)
{
    if (adjustSize && exifInfo)
        exifInfo->PatchImageSize(image.height, image.width);
    std::string head;
    // A JFIF header would say YCbCr where the copied stream is coded in RGB (asked
    // only where the built-in one would be written).
    WriteHeaderSections(head, exifSection || headerSection || !JfifMisstatesColours(image.data));
    sink(head);
    // ICC profile segments written above must not come a second time.
    for (const std::string_view piece :
         CodecDataPieces(image.data, CodecDataStart(image.data), dropCodecMetadata, !iccSegments.empty()))
        sink(piece);
}
