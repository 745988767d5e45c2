// TIPTCdata: the IPTC record list of one image. Each dataset of records 2 and 8
// found in an APP13 content becomes one TTagEntry (record and dataset number,
// short name, long name, data bytes). The list never writes back into the
// segment: the container's APP13 section leaves the writer as it was read.
#pragma once

#include "tagEntry.h"

#include <varnotte/metadata.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TimgData;

class TIPTCdata {
public:
    explicit TIPTCdata(TimgData* container);

    // The seven overridable operations, declared first and in this order so that
    // they take the first seven virtual slots. They reach one another only
    // through these slots, so a derived class's versions take part everywhere.
    virtual int32_t FindByName(const std::string& name);                              // 0
    virtual void DeleteByName(const std::string& name);                               // 1
    virtual int32_t StoreValue(const std::string& name, const std::string& value);    // 2
    virtual int32_t JoinValue(const std::string& name, const std::string& value);     // 3
    virtual int32_t StoreOrJoin(const std::string& name, const std::string& value);   // 4
    virtual std::string ValueOf(const std::string& name, const std::string& defaultValue); // 5
    virtual bool Reload(const std::string& fileName);                                 // 6

    virtual ~TIPTCdata();
    TIPTCdata(const TIPTCdata&) = delete;
    TIPTCdata& operator=(const TIPTCdata&) = delete;

    int32_t RecordCount() const { return recordCount; }
    void SetRecordCount(int32_t n) { recordCount = n; }
    // A copy of the record in slot index; the empty entry for an index outside
    // 0 .. recordCount - 1.
    TTagEntry RecordAt(int32_t index) const;

    // Empties the list and reads the datasets of one APP13 content (the segment's
    // bytes after the marker, starting with its two length bytes).
    void ParseContent(const std::string& content);
    // recordCount 0 and every slot emptied; the storage stays.
    void Clear();
    bool HasRecords() const { return recordCount > 0; }
    // Adds a copy of entry unless its dataset number is 0. Gives the index of the
    // last record afterwards (-1 for an empty list).
    int32_t AddEntry(const TTagEntry& entry);

    int32_t capacity = 0;
    TimgData* container = nullptr; // owner, not owned
    int32_t recordCount = 0;
    std::vector<TTagEntry> records; // capacity slots, recordCount in use

private:
    // recordCount limited to the slots that exist.
    int32_t SlotsInUse() const;
};

// The known datasets: record:dataset, short name, long name, maximum length.
// Row 0 ("SKIP", 2:0) never lends its name to a dataset.
inline constexpr size_t IptcDatasetCount = 49;
extern const std::array<TTagRow, IptcDatasetCount> IptcDatasets;

// Dataset numbers whose repeated values are joined with "," into one record:
// 256 bits, number n is bit n mod 8 of byte n div 8.
inline constexpr std::array<uint8_t, 32> RepeatableDatasets = [] {
    std::array<uint8_t, 32> bits{};
    for (const int n : {20, 25})
        bits[static_cast<size_t>(n / 8)] |= static_cast<uint8_t>(1u << (n % 8));
    return bits;
}();

// Membership by dataset number alone; numbers outside 0 .. 255 are never members.
bool IsRepeatableDataset(int32_t datasetNumber);

// Index (0 .. 48) of the first IptcDatasets row named name, ASCII case ignored;
// -1 when there is none.
int32_t DatasetRowOf(const std::string& name);

// Reads the dataset whose record-number byte stands at offset in buffer and moves
// offset to the next dataset's record-number byte. Datasets of records
// other than 2 and 8 give the empty entry; a length running past the end gives
// the bytes up to the end.
TTagEntry ReadDataset(const std::string& buffer, int64_t& offset);

// Parses the container's APP13 section into its IPTC list (creating the list if the
// container has none) and gives the records in list order; none when the container has
// no APP13 section. The section itself is not changed.
std::vector<varnotte::IptcRecord> IptcRecordsOf(TimgData& data);
