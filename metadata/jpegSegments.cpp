#include "jpegSegments.h"

namespace {

constexpr uint8_t SOS = 0xDA;

bool IsSof(uint8_t m) { return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC; }

} // namespace

JpegSegmentWalk WalkJpegSegments(std::string_view jpeg)
{
    JpegSegmentWalk walk;
    const auto at = [&](size_t i) { return static_cast<uint8_t>(jpeg[i]); };
    if (jpeg.size() < 2 || at(0) != 0xFF || at(1) != 0xD8)
        return walk;
    size_t p = 2;
    while (p < jpeg.size() && at(p) == 0xFF) {
        size_t m = p + 1;
        while (m < jpeg.size() && at(m) == 0xFF)
            ++m;
        if (m >= jpeg.size())
            break;
        const uint8_t marker = at(m);
        if (marker == SOS) {
            walk.reachedScan = true;
            walk.scanOffset = m - 1;
            break;
        }
        // Codes without a length field cannot stand here in a sound stream.
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9) || m + 3 > jpeg.size())
            break;
        const size_t length = 256u * at(m + 1) + at(m + 2);
        if (length < 2 || length > jpeg.size() - m - 1)
            break;
        walk.segments.push_back({m - 1, 2 + length, marker});
        p = m + 1 + length;
    }
    return walk;
}

bool IsMetadataMarker(uint8_t marker) { return marker == 0xE1 || marker == 0xED || marker == 0xFE; }

bool IsCodingMarker(uint8_t marker) { return (marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xDB && marker <= 0xDF); }

bool IsIccProfileSegment(std::string_view segment)
{
    static constexpr std::string_view signature{"ICC_PROFILE\0", 12};
    return segment.size() >= 4 + signature.size() && static_cast<uint8_t>(segment[1]) == 0xE2 &&
           segment.substr(4, signature.size()) == signature;
}

bool IsColourAdobeSegment(std::string_view segment)
{
    // FF EE, the length, "Adobe", version (2), flags (2 + 2), the transform.
    return segment.size() >= 16 && static_cast<uint8_t>(segment[1]) == 0xEE && segment.substr(4, 5) == "Adobe" &&
           segment[15] != 1;
}

bool JfifMisstatesColours(std::string_view stream)
{
    int adobeTransform = -1;
    std::string_view frame;
    for (const JpegSegment& s : WalkJpegSegments(stream).segments) {
        const std::string_view segment = stream.substr(s.offset, s.size);
        if (s.marker == 0xEE && segment.size() >= 16 && segment.substr(4, 5) == "Adobe")
            adobeTransform = static_cast<uint8_t>(segment[15]);
        else if (IsSof(s.marker) && frame.empty())
            frame = segment;
    }
    // The frame: FF Cn, the length, precision, height, width, the component count,
    // then an identifier, sampling and table byte per component.
    if (frame.size() < 19 || frame[9] != 3)
        return false;
    if (adobeTransform >= 0)
        return adobeTransform == 0;
    return frame[10] == 'R' && frame[13] == 'G' && frame[16] == 'B';
}

std::vector<std::string_view> IccProfileSegments(std::string_view jpeg)
{
    std::vector<std::string_view> found;
    for (const JpegSegment& s : WalkJpegSegments(jpeg).segments)
        if (IsIccProfileSegment(jpeg.substr(s.offset, s.size)))
            found.push_back(jpeg.substr(s.offset, s.size));
    return found;
}

std::optional<std::string> SpliceCodedImage(std::string_view source, std::string_view coded)
{
    const JpegSegmentWalk from = WalkJpegSegments(source);
    const JpegSegmentWalk with = WalkJpegSegments(coded);
    if (!from.reachedScan || !with.reachedScan)
        return std::nullopt;
    size_t firstCoding = 0;
    while (firstCoding < from.segments.size() && !IsCodingMarker(from.segments[firstCoding].marker))
        ++firstCoding;
    size_t frame = 0;
    while (frame < with.segments.size() && !IsSof(with.segments[frame].marker))
        ++frame;
    if (firstCoding == from.segments.size() || frame == with.segments.size())
        return std::nullopt;

    const size_t headEnd = from.segments[firstCoding].offset;
    const size_t frameStart = with.segments[frame].offset;
    std::string out;
    out.reserve(headEnd + coded.size() + 1024);
    out.append(source.substr(0, headEnd));
    out.append(coded.substr(2, frameStart - 2));
    for (size_t i = firstCoding; i < from.segments.size(); ++i) {
        const JpegSegment& s = from.segments[i];
        if (!IsCodingMarker(s.marker))
            out.append(source.substr(s.offset, s.size));
    }
    out.append(coded.substr(frameStart));
    return out;
}
