// TImageInfo: construction, the two tag lists and the look-ups by name.
#include "imageInfo.h"

#include "exifTables.h"
#include "imgData.h"

#include <cmath>
#include <limits>

TImageInfo::TImageInfo(TimgData* owner, BuildMode mode) : container(owner), buildMode(mode) {}

TImageInfo::~TImageInfo() = default;

namespace {

// The growth rule shared by both lists: 25 more slots whenever the count reaches
// capacity - 1, so that a list always keeps one spare slot.
int32_t AddToList(std::vector<TTagEntry>& list, int32_t& count, int32_t& capacity, const TTagEntry& entry)
{
    if (entry.tagId != 0) {
        if (count >= capacity - 1) {
            capacity += 25;
            list.resize(static_cast<size_t>(capacity));
        }
        list[static_cast<size_t>(count)] = entry;
        count += 1;
    }
    return count - 1;
}

} // namespace

int32_t TImageInfo::AddTag(const TTagEntry& entry) { return AddToList(tags, tagCount, tagCapacity, entry); }

void TImageInfo::AddNamedTag(const std::string& name, const std::string& text, uint16_t valueType)
{
    if (buildMode != BuildMode::Full)
        return;
    TTagEntry entry;
    entry.origin = 1;
    entry.tagId = NamedTagId;
    entry.tagName = name;
    entry.caption = name;
    entry.valueText = text;
    entry.rawBytes = text;
    entry.rawLength = static_cast<int32_t>(text.size());
    entry.rawStart = 0;
    entry.valueType = valueType;
    try {
        AddTag(entry);
    } catch (const std::exception&) {
        // A failed listing does not stop the walk that asked for it.
    }
}

int32_t TImageInfo::FindTagIndex(const std::string& name) const
{
    for (int32_t i = 0; i < tagCount; ++i)
        if (SameTextAscii(tags[static_cast<size_t>(i)].tagName, name))
            return i;
    return -1;
}

std::string TImageInfo::GetTagText(const std::string& name) const
{
    const int32_t i = FindTagIndex(name);
    return i >= 0 ? tags[static_cast<size_t>(i)].valueText : std::string();
}

TTagEntry TImageInfo::TagByName(const std::string& name) const
{
    const int32_t i = FindTagIndex(name);
    return i >= 0 ? tags[static_cast<size_t>(i)] : TTagEntry{};
}

double TImageInfo::NumericValueOf(const std::string& name) const
{
    const TTagEntry entry = TagByName(name);
    if (entry.tagId == 0)
        return 0;
    return NumericValue(entry.rawBytes, entry.valueType);
}

int32_t TImageInfo::IntValueOf(const std::string& name) const { return RoundToInt32(NumericValueOf(name)); }

int32_t TImageInfo::MakerRowOfTag(int tag, const TTagRow* table, size_t tableRows)
{
    for (size_t i = 0; i < tableRows; ++i)
        if (table[i].tagId == tag)
            return static_cast<int32_t>(i);
    return -1;
}

std::string TImageInfo::MakerCodesOfTag(int tag, const TTagRow* table, size_t tableRows)
{
    std::string codes;
    for (size_t i = 0; i < tableRows; ++i)
        if (table[i].tagId == tag)
            codes = std::string(table[i].valueCodes);
    return codes;
}

int32_t RoundToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (value <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(std::nearbyint(value)); // the default rounding mode rounds halves to even
}

std::vector<std::string> TraceLines(const std::string& trace)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (from <= trace.size()) {
        size_t to = trace.find("\r\n", from);
        if (to == std::string::npos)
            to = trace.size();
        if (to > from)
            lines.push_back(trace.substr(from, to - from));
        from = to + 2;
    }
    return lines;
}
