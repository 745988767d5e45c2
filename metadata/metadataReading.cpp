// The reading interface for other programs (include/varnotte/metadata.h): one parse
// of the container, copied into plain values, so that nothing of the library's own
// classes reaches a caller.
#include <varnotte/metadata.h>

#include "imageInfo.h"
#include "imgData.h"
#include "iptcCore.h"

#include <algorithm>
#include <memory>

namespace varnotte {

const char* libraryVersion() { return VARNOTTE_VERSION_STRING; }

struct MetadataBuilder {
    // Copies what data read; format is what its bytes are.
    static Metadata From(TimgData& data, bool read, SourceFormat format)
    {
        Metadata m;
        m.ok_ = read;
        m.status_ = data.errorText;
        m.format_ = format == SourceFormat::Jpeg ? Format::Jpeg
                    : format == SourceFormat::Tiff ? Format::Tiff
                                                   : Format::Unknown;
        if (const TImageInfo* info = data.exifInfo.get()) {
            for (int32_t n = 0; n < info->tagCount; ++n)
                m.tags_.push_back(TagOf(*info, info->tags[static_cast<size_t>(n)]));
            if (info->makerResult) {
                m.makerNoteMaker_ = info->cameraMake;
                m.makerNoteLines_ = TraceLines(info->makerTrace);
            }
        }
        m.iptc_ = IptcRecordsOf(data);
        if (data.commentSection)
            m.comment_ = data.commentSection->content.substr(std::min<size_t>(2, data.commentSection->content.size()));
        return m;
    }

    static Tag TagOf(const TImageInfo& info, const TTagEntry& e)
    {
        Tag t;
        t.number = e.tagId;
        t.name = e.tagName;
        t.caption = e.caption;
        t.type = e.valueType;
        t.raw = e.rawBytes;
        t.text = e.valueText;
        t.makerNote = e.origin == 1;
        switch (e.valueType) {
        case 1: case 3: case 4: case 5: case 6: case 8: case 9: case 10: case 11: case 12: {
            // The first component alone: the library's conversion reads the bytes it is
            // given as one number.
            const auto size = static_cast<size_t>(ComponentSize(e.valueType));
            if (e.rawBytes.size() >= size)
                t.value = info.NumericValue(e.rawBytes.substr(0, size), e.valueType);
            break;
        }
        default: // texts, UNDEFINED, unknown codes
            break;
        }
        return t;
    }
};

Metadata Metadata::open(const std::string& path)
{
    const std::string bytes = ReadMetadataBytes(path); // raises when unreadable
    TimgData data;
    const bool read = data.ParseBytes(path, bytes);
    return MetadataBuilder::From(data, read, FormatOfBytes(bytes));
}

Metadata Metadata::fromBytes(std::string_view bytes)
{
    TimgData data;
    const bool read = data.ParseBytes(std::string(), bytes);
    return MetadataBuilder::From(data, read, FormatOfBytes(bytes));
}

const Tag* Metadata::tag(std::string_view name) const
{
    for (const Tag& t : tags_)
        if (SameTextAscii(t.name, name))
            return &t;
    return nullptr;
}

const IptcRecord* Metadata::iptcRecord(std::string_view name) const
{
    for (const IptcRecord& r : iptc_)
        if (SameTextAscii(r.name, name))
            return &r;
    return nullptr;
}

} // namespace varnotte
