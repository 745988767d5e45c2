#include "iptcCore.h"

#include "imgData.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace {

constexpr TTagRow Row(uint16_t record, uint16_t dataset, std::string_view name, std::string_view caption,
                      int32_t maxLength)
{
    return {.tagId = dataset, .tagName = name, .caption = caption, .recordNumber = record, .rawLength = maxLength};
}

// Text that usually precedes the IPTC block inside an APP13 content.
const std::string PhotoshopSignature = "Photoshop 3.0";

// Maximum length stated for datasets that the table does not know.
constexpr int32_t GeneratedMaxLength = 64;

uint8_t ByteAt(const std::string& buffer, int64_t offset)
{
    // Offsets outside the buffer read as 0, so no read ever leaves it.
    if (offset < 0 || offset >= static_cast<int64_t>(buffer.size()))
        return 0;
    return static_cast<uint8_t>(buffer[static_cast<size_t>(offset)]);
}

} // namespace

constexpr std::array<TTagRow, IptcDatasetCount> IptcDatasets = {
    Row(2, 0, "SKIP", "Record Version", 64),
    Row(2, 3, "ObjectType", "Object Type Ref", 67),
    Row(2, 4, "ObjectAttr", "Object Attribute Ref", 67),
    Row(2, 5, "ObjectName", "Object name", 64),
    Row(2, 7, "EditStatus", "Edit Status", 64),
    Row(2, 8, "EditorialUpdate", "Editorial Update", 2),
    Row(2, 10, "Urgency", "Urgency", 1),
    Row(2, 12, "SubRef", "Subject Reference", 236),
    Row(2, 15, "Category", "Category", 3),
    Row(2, 20, "SuppCategory", "Supplemental category", 32),
    Row(2, 22, "FixtureID", "Fixture ID", 32),
    Row(2, 25, "Keywords", "Keywords", 64),
    Row(2, 26, "ContentLocCode", "Content Location Code", 3),
    Row(2, 27, "ContentLocName", "Content Location Name", 64),
    Row(2, 30, "ReleaseDate", "Release Date", 8),
    Row(2, 35, "ReleaseTime", "Release Time", 11),
    Row(2, 37, "ExpireDate", "Expiration Date", 8),
    Row(2, 38, "ExpireTime", "Expiration Time", 11),
    Row(2, 40, "SpecialInstru", "Special Instructions", 256),
    Row(2, 42, "ActionAdvised", "Action Advised", 2),
    Row(2, 45, "RefService", "Reference Service", 10),
    Row(2, 47, "RefDate", "Reference Date", 8),
    Row(2, 50, "RefNumber", "Reference Number", 8),
    Row(2, 55, "DateCreated", "Date created", 8),
    Row(2, 60, "TimeCreated", "Time created", 11),
    Row(2, 62, "DigitizeDate", "Digital Creation Date", 8),
    Row(2, 63, "DigitizeTime", "Digital Creation Time", 11),
    Row(2, 65, "OriginatingProgram", "Originating Program", 32),
    Row(2, 70, "ProgramVersion", "Program version", 10),
    Row(2, 75, "ObjectCycle", "Object Cycle", 1),
    Row(2, 80, "ByLine", "ByLine", 32),
    Row(2, 85, "ByLineTitle", "ByLine Title", 32),
    Row(2, 90, "City", "City", 32),
    Row(2, 92, "SubLocation", "Sublocation", 32),
    Row(2, 95, "State", "Province/State", 32),
    Row(2, 100, "LocationCode", "Country/Primary Location Code", 3),
    Row(2, 101, "LocationName", "Country/Primary Location Name", 64),
    Row(2, 103, "TransmissionRef", "Original Transmission Reference", 32),
    Row(2, 105, "ImageHeadline", "Image headline", 256),
    Row(2, 110, "ImageCredit", "Image credit", 32),
    Row(2, 115, "Source", "Source", 32),
    Row(2, 116, "Copyright", "Copyright Notice", 128),
    Row(2, 118, "Contact", "Contact", 128),
    Row(2, 120, "ImageCaption", "Image caption", 2000),
    Row(2, 122, "ImageCaptionWriter", "Image caption writer", 32),
    Row(2, 130, "ImageType", "Image type", 2),
    Row(2, 131, "Orientation", "Image Orientation", 1),
    Row(2, 135, "LangID", "Language ID", 3),
    Row(8, 10, "Subfile", "Subfile", 2),
};

bool IsRepeatableDataset(int32_t datasetNumber)
{
    if (datasetNumber < 0 || datasetNumber > 255)
        return false;
    return (RepeatableDatasets[static_cast<size_t>(datasetNumber / 8)] >> (datasetNumber % 8)) & 1u;
}

int32_t DatasetRowOf(const std::string& name)
{
    for (size_t i = 0; i < IptcDatasets.size(); ++i)
        if (SameTextAscii(IptcDatasets[i].tagName, name))
            return static_cast<int32_t>(i);
    return -1;
}

TTagEntry ReadDataset(const std::string& buffer, int64_t& offset)
{
    const int64_t size = static_cast<int64_t>(buffer.size());
    const uint8_t record = ByteAt(buffer, offset);
    const uint8_t dataset = ByteAt(buffer, offset + 1);
    // 16-bit big-endian length; the extended-length form is not read.
    const int64_t length = 256 * ByteAt(buffer, offset + 2) + ByteAt(buffer, offset + 3);
    offset += 4;

    TTagEntry e;
    if (record == 2 || record == 8) {
        // The data bytes, cut at the end of the buffer.
        std::string data;
        if (offset >= 0 && offset < size)
            data = buffer.substr(static_cast<size_t>(offset), static_cast<size_t>(std::min(length, size - offset)));
        const TTagRow* row = nullptr;
        for (const TTagRow& r : IptcDatasets)
            if (r.recordNumber == record && r.tagId == dataset) {
                row = &r;
                break;
            }
        if (row && row->tagName != "SKIP") {
            e = EntryOf(*row);
        } else {
            e.tagName = "Custom_" + std::to_string(dataset);
            e.caption = e.tagName;
            e.recordNumber = record;
            e.tagId = dataset;
            e.rawLength = GeneratedMaxLength;
        }
        e.valueText = std::move(data);
    }
    // Past the data and past the next dataset's 0x1C marker byte, which is not checked.
    offset += length + 1;
    return e;
}

TIPTCdata::TIPTCdata(TimgData* owner) : container(owner) {}

TIPTCdata::~TIPTCdata() = default;

TTagEntry TIPTCdata::RecordAt(int32_t index) const
{
    if (index < 0 || index >= SlotsInUse())
        return TTagEntry{};
    return records[static_cast<size_t>(index)];
}

int32_t TIPTCdata::SlotsInUse() const
{
    // SetRecordCount takes any number; no loop may run past the storage for it.
    return std::clamp<int32_t>(recordCount, 0, static_cast<int32_t>(records.size()));
}

int32_t TIPTCdata::FindByName(const std::string& name)
{
    const int32_t used = SlotsInUse();
    for (int32_t i = 0; i < used; ++i)
        if (SameTextAscii(records[static_cast<size_t>(i)].tagName, name))
            return i;
    return -1;
}

void TIPTCdata::DeleteByName(const std::string& name)
{
    const int32_t found = FindByName(name);
    const int32_t used = SlotsInUse();
    if (found < 0 || found >= used)
        return;
    for (int32_t i = found; i + 1 < used; ++i)
        records[static_cast<size_t>(i)] = records[static_cast<size_t>(i + 1)];
    recordCount = used - 1;
    // The vacated slot would otherwise keep a stale copy of the former last record.
    records[static_cast<size_t>(recordCount)] = TTagEntry{};
}

int32_t TIPTCdata::StoreValue(const std::string& name, const std::string& value)
{
    const int32_t found = FindByName(name);
    if (found >= 0) {
        // An empty value leaves the record as it was.
        if (!value.empty() && found < SlotsInUse())
            records[static_cast<size_t>(found)].valueText = value;
        return found;
    }
    const int32_t row = DatasetRowOf(name);
    if (row < 0)
        return -1;
    TTagEntry e = EntryOf(IptcDatasets[static_cast<size_t>(row)]);
    e.valueText = value;
    return AddEntry(e);
}

int32_t TIPTCdata::JoinValue(const std::string& name, const std::string& value)
{
    const int32_t found = FindByName(name);
    if (found < 0)
        return StoreValue(name, value);
    if (!value.empty() && found < SlotsInUse()) {
        std::string& text = records[static_cast<size_t>(found)].valueText;
        text += ',';
        text += value;
    }
    return found;
}

int32_t TIPTCdata::StoreOrJoin(const std::string& name, const std::string& value)
{
    const int32_t row = DatasetRowOf(name);
    if (row < 0)
        return -1;
    const TTagRow& r = IptcDatasets[static_cast<size_t>(row)];
    // A repeatable dataset takes the new value in place of the old; any other joins it.
    if (r.recordNumber == 2 && IsRepeatableDataset(r.tagId))
        return StoreValue(name, value);
    return JoinValue(name, value);
}

std::string TIPTCdata::ValueOf(const std::string& name, const std::string& defaultValue)
{
    const int32_t found = FindByName(name);
    if (found < 0 || found >= SlotsInUse())
        return defaultValue;
    return records[static_cast<size_t>(found)].valueText;
}

// Reload reads fileName into the container and parses the APP13 section it then
// holds. When this list is the container's own (its iptcInfo), the container's
// read would release it at its Reset and create a fresh one at the APP13 segment.
// So the container keeps the reloading list instead: the list takes itself out of
// the container for the read and goes back in afterwards, in place of the fresh
// list, whether or not the file has an APP13 section. A list the container does
// not hold is simply filled from the container's new section.
bool TIPTCdata::Reload(const std::string& fileName)
{
    Clear();
    if (!container)
        return false;

    // Puts this list back as the container's iptcInfo on every way out.
    struct OwnListGuard {
        TimgData* owner;
        std::unique_ptr<TIPTCdata> self;
        ~OwnListGuard()
        {
            if (self)
                owner->iptcInfo = std::move(self);
        }
    } guard{container, nullptr};
    if (container->iptcInfo.get() == this)
        guard.self = std::move(container->iptcInfo);

    container->ParseFile(fileName);
    if (guard.self) // back in, releasing the fresh list the read created
        container->iptcInfo = std::move(guard.self);

    if (container->iptcSection)
        ParseContent(container->iptcSection->content);
    return HasRecords();
}

void TIPTCdata::ParseContent(const std::string& content)
{
    Clear();
    // The parse works on its own copy: no buffer is shared between lists or
    // threads, and a derived JoinValue that touches the container's section
    // cannot change the bytes under the walk.
    const std::string buffer = content;
    const int64_t size = static_cast<int64_t>(buffer.size());

    // The search starts behind the signature, or at offset 12 when there is none.
    int64_t start = 12;
    const size_t sig = buffer.find(PhotoshopSignature);
    if (sig != std::string::npos)
        start = static_cast<int64_t>(sig + PhotoshopSignature.size());
    if (start >= size)
        return;

    // The first 0x1C followed by record number 2 or 8; the Photoshop resource
    // structure around the IPTC block is not looked at.
    int64_t marker = -1;
    for (int64_t i = start; i < size; ++i) {
        const uint8_t next = ByteAt(buffer, i + 1);
        if (ByteAt(buffer, i) == 0x1C && (next == 2 || next == 8)) {
            marker = i;
            break;
        }
    }
    if (marker < 0)
        return;

    // Each dataset: its record and dataset numbers and two length bytes, then the data.
    int64_t p = marker + 1;
    while (p + 4 <= size) {
        const TTagEntry e = ReadDataset(buffer, p);
        if (IsRepeatableDataset(e.tagId))
            JoinValue(e.tagName, e.valueText);
        else
            AddEntry(e);
    }
}

void TIPTCdata::Clear()
{
    SetRecordCount(0);
    for (TTagEntry& slot : records)
        slot = TTagEntry{};
}

int32_t TIPTCdata::AddEntry(const TTagEntry& entry)
{
    if (entry.tagId == 0)
        return recordCount - 1;
    if (recordCount < 0) // only SetRecordCount can leave it there
        recordCount = 0;
    // Grow by 25 slots whenever the new record would fill the last one (more than
    // once only when SetRecordCount moved the count past the storage).
    while (recordCount >= capacity - 1) {
        capacity += 25;
        records.resize(static_cast<size_t>(capacity));
    }
    if (static_cast<size_t>(recordCount) >= records.size()) // capacity set from outside
        records.resize(static_cast<size_t>(capacity));
    records[static_cast<size_t>(recordCount)] = entry;
    recordCount += 1;
    return recordCount - 1;
}

std::vector<varnotte::IptcRecord> IptcRecordsOf(TimgData& data)
{
    std::vector<varnotte::IptcRecord> records;
    if (!data.iptcSection)
        return records;
    if (!data.iptcInfo)
        data.iptcInfo = std::make_unique<TIPTCdata>(&data);
    TIPTCdata& list = *data.iptcInfo;
    list.ParseContent(data.iptcSection->content);
    for (int32_t i = 0; i < list.RecordCount(); ++i) {
        const TTagEntry e = list.RecordAt(i);
        records.push_back({e.recordNumber, e.tagId, e.tagName, e.caption, e.valueText});
    }
    return records;
}
