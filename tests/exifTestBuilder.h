// Small builders of TIFF/EXIF bytes for the EXIF tests, in either byte order.
#pragma once

#include "imageInfo.h"
#include "imgData.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace exiftest {

inline std::string U16(uint32_t v, bool mm)
{
    const char a = static_cast<char>((v >> 8) & 0xFF), b = static_cast<char>(v & 0xFF);
    return mm ? std::string{a, b} : std::string{b, a};
}

inline std::string U32(uint32_t v, bool mm)
{
    std::string s = mm ? U16(v >> 16, true) + U16(v & 0xFFFF, true) : U16(v & 0xFFFF, false) + U16(v >> 16, false);
    return s;
}

// A TIFF structure: a header naming IFD0 at offset 8, then the directories in the
// order they were added, each followed by its out-of-line values.
class TiffBuilder {
public:
    explicit TiffBuilder(bool bigEndian) : mm_(bigEndian) { AddIfd(); }

    bool mm() const { return mm_; }

    // A new directory; IFD0 exists from the start. The result is its index.
    int AddIfd()
    {
        ifds_.push_back({});
        return static_cast<int>(ifds_.size()) - 1;
    }

    // An entry with its value bytes as stored (already in this byte order).
    int Add(int ifd, uint16_t tag, uint16_t type, uint32_t count, std::string value)
    {
        ifds_[ifd].entries.push_back({tag, type, count, std::move(value), -1});
        return static_cast<int>(ifds_[ifd].entries.size()) - 1;
    }
    int AddShort(int ifd, uint16_t tag, uint16_t v) { return Add(ifd, tag, 3, 1, U16(v, mm_)); }
    int AddLong(int ifd, uint16_t tag, uint32_t v) { return Add(ifd, tag, 4, 1, U32(v, mm_)); }
    int AddAscii(int ifd, uint16_t tag, const std::string& text)
    {
        return Add(ifd, tag, 2, static_cast<uint32_t>(text.size() + 1), text + std::string(1, '\0'));
    }
    int AddUndefined(int ifd, uint16_t tag, const std::string& bytes)
    {
        return Add(ifd, tag, 7, static_cast<uint32_t>(bytes.size()), bytes);
    }
    int AddRational(int ifd, uint16_t tag, uint32_t num, uint32_t den)
    {
        return Add(ifd, tag, 5, 1, U32(num, mm_) + U32(den, mm_));
    }
    // A LONG entry whose value is the offset of directory target (ExifOffset, GPSInfo...).
    int AddLink(int ifd, uint16_t tag, int target)
    {
        ifds_[ifd].entries.push_back({tag, 4, 1, std::string(4, '\0'), target});
        return static_cast<int>(ifds_[ifd].entries.size()) - 1;
    }
    // The next-directory link behind the entries (0 by default).
    void SetNext(int ifd, int target) { ifds_[ifd].next = target; }
    void SetNextOffset(int ifd, uint32_t offset) { ifds_[ifd].nextOffset = offset; }
    // The entry count written for a directory, instead of the real one.
    void SetDeclaredCount(int ifd, uint16_t count) { ifds_[ifd].declaredCount = count; }
    // Places a directory at a TIFF offset (zeros fill the gap before it).
    void PlaceAt(int ifd, uint32_t offset) { ifds_[ifd].placeAt = offset; }

    std::string Build()
    {
        Layout();
        std::string out = (mm_ ? "MM" : "II") + U16(42, mm_) + U32(8, mm_);
        for (Ifd& d : ifds_) {
            if (out.size() < d.offset)
                out.resize(d.offset, '\0');
            const uint16_t count = d.declaredCount >= 0 ? static_cast<uint16_t>(d.declaredCount)
                                                        : static_cast<uint16_t>(d.entries.size());
            out += U16(count, mm_);
            uint32_t dataAt = d.offset + 2 + 12 * static_cast<uint32_t>(d.entries.size()) + 4;
            std::string data;
            for (const Entry& e : d.entries) {
                out += U16(e.tag, mm_) + U16(e.type, mm_) + U32(e.count, mm_);
                std::string value = e.link >= 0 ? U32(ifds_[e.link].offset, mm_) : e.value;
                if (value.size() <= 4) {
                    value.resize(4, '\0');
                    out += value;
                } else {
                    out += U32(dataAt + static_cast<uint32_t>(data.size()), mm_);
                    data += value;
                    if (data.size() % 2)
                        data += '\0';
                }
            }
            const uint32_t next = d.next >= 0 ? ifds_[d.next].offset : d.nextOffset;
            out += U32(next, mm_);
            out += data;
        }
        return out;
    }

    // TIFF offsets, valid after Build.
    uint32_t OffsetOf(int ifd) const { return ifds_[ifd].offset; }
    uint32_t ValueFieldOffset(int ifd, int entry) const { return ifds_[ifd].offset + 2 + 12 * entry + 8; }

private:
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::string value;
        int link;
    };
    struct Ifd {
        std::vector<Entry> entries;
        int next = -1;
        uint32_t nextOffset = 0;
        int declaredCount = -1;
        uint32_t placeAt = 0;
        uint32_t offset = 0;
    };

    void Layout()
    {
        uint32_t at = 8;
        for (Ifd& d : ifds_) {
            if (d.placeAt > at)
                at = d.placeAt;
            d.offset = at;
            at += 2 + 12 * static_cast<uint32_t>(d.entries.size()) + 4;
            for (const Entry& e : d.entries)
                if (e.link < 0 && e.value.size() > 4)
                    at += static_cast<uint32_t>(e.value.size() + e.value.size() % 2);
        }
    }

    bool mm_;
    std::vector<Ifd> ifds_;
};

// An EXIF APP1 content: the two length bytes, "Exif" and two zeros, the TIFF data.
inline std::string ExifContent(const std::string& tiff)
{
    const size_t n = tiff.size() + 8;
    return std::string{static_cast<char>(n >> 8), static_cast<char>(n & 0xFF)} + std::string("Exif\0\0", 6) + tiff;
}

// A JPEG head: SOI, the EXIF APP1 segment and an SOS header (the scan stops there).
inline std::string JpegWithExif(const std::string& content)
{
    return std::string("\xFF\xD8\xFF\xE1", 4) + content + std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10) +
           std::string("\xFF\xD9", 2);
}

// A container holding content as its EXIF section, walked the way the JPEG reader
// walks it (from the first directory the TIFF header names), without a file.
inline std::unique_ptr<TimgData> WalkExif(const std::string& content, bool bigEndian, BuildMode buildMode = BuildMode::Full)
{
    auto data = std::make_unique<TimgData>(buildMode);
    tSection& slot = data->sections.emplace_back();
    slot.content = content;
    slot.marker = 0xE1;
    slot.length = static_cast<int32_t>(content.size());
    data->exifSection = &slot;
    data->bigEndian = bigEndian;
    data->SetBuffer(content);
    data->exifInfo = std::make_unique<TImageInfo>(data.get(), buildMode);
    TImageInfo& info = *data->exifInfo;
    info.SetBuffer(content);
    info.bigEndian = bigEndian;
    const int32_t first = data->Read32(12);
    const TWalkOutcome walk = info.ReadTiffStructure(8, slot.length - 6, first == 0 ? 8 : first);
    if (!walk.fault.empty())
        data->errorText = walk.fault;
    if (walk.failure)
        throw TWalkError(*walk.failure);
    info.AddFocalLength35();
    return data;
}

// The position in an EXIF content of a TIFF offset.
inline int32_t ContentPos(uint32_t tiffOffset) { return static_cast<int32_t>(tiffOffset) + 9; }

} // namespace exiftest
