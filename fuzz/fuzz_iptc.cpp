// The IPTC dataset parser over an APP13 content, and the edits of the record list.
// The last bytes of an input choose one edit; the rest is the content.
#include "fuzzSupport.h"
#include "iptcCore.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

bool SameRecord(const TTagEntry& a, const TTagEntry& b)
{
    return a.recordNumber == b.recordNumber && a.tagId == b.tagId && a.tagName == b.tagName &&
           a.caption == b.caption && a.valueText == b.valueText && a.rawLength == b.rawLength;
}

std::vector<TTagEntry> Records(const TIPTCdata& list)
{
    std::vector<TTagEntry> out;
    for (int32_t i = 0; i < list.RecordCount(); ++i)
        out.push_back(list.RecordAt(i));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    const uint8_t edit = fdp.ConsumeIntegral<uint8_t>();
    const std::string name(IptcDatasets[fdp.ConsumeIntegralInRange<size_t>(0, IptcDatasetCount - 1)].tagName);
    const std::string value = std::to_string(fdp.ConsumeIntegral<uint16_t>());
    const std::string content = fdp.ConsumeRemainingBytesAsString();

    TIPTCdata list(nullptr);
    list.ParseContent(content);
    const std::vector<TTagEntry> parsed = Records(list);
    size_t valueBytes = 0;
    for (const TTagEntry& e : parsed) {
        fuzzsupport::Check(e.recordNumber == 2 || e.recordNumber == 8, "records are of record 2 or 8");
        fuzzsupport::Check(e.tagId != 0, "no record has dataset number 0");
        valueBytes += e.valueText.size();
    }
    // Values come from disjoint stretches of at least four header bytes each, and a
    // join adds one comma: nothing is copied twice.
    fuzzsupport::Check(valueBytes <= content.size() + content.size() / 4 + 1, "values are no larger than the content");

    // A second parse into the same list gives the same records: nothing stays behind.
    list.ParseContent(content);
    const std::vector<TTagEntry> again = Records(list);
    fuzzsupport::Check(again.size() == parsed.size(), "a parse repeats: record count");
    for (size_t i = 0; i < again.size(); ++i)
        fuzzsupport::Check(SameRecord(again[i], parsed[i]), "a parse repeats: records");

    const int32_t before = list.RecordCount();
    const int32_t found = list.FindByName(name);
    const std::string old = list.ValueOf(name, "");
    // Row 0 ("SKIP") has dataset number 0: it can never be added.
    const bool addable = DatasetRowOf(name) > 0;
    std::string joined = old;
    joined += ',';
    joined += value;
    switch (edit % 4) {
    case 0:
        list.StoreValue(name, value);
        if (found >= 0 || addable)
            fuzzsupport::Check(list.ValueOf(name, "") == value, "a stored value is found");
        break;
    case 1:
        list.JoinValue(name, value);
        if (found >= 0)
            fuzzsupport::Check(list.ValueOf(name, "") == joined, "a joined value follows the old one");
        else if (addable)
            fuzzsupport::Check(list.ValueOf(name, "") == value, "a joined value starts a record");
        break;
    case 2:
        list.DeleteByName(name);
        fuzzsupport::Check(list.RecordCount() == before - (found >= 0 ? 1 : 0), "a delete removes one record");
        for (int32_t i = list.RecordCount(); i < before; ++i)
            fuzzsupport::Check(list.RecordAt(i).tagId == 0, "nothing answers behind the count");
        break;
    default: {
        // A repeatable dataset takes the new value in place of the old; any other joins it.
        const TTagRow& row = IptcDatasets[static_cast<size_t>(DatasetRowOf(name))];
        const bool replaces = row.recordNumber == 2 && IsRepeatableDataset(row.tagId);
        list.StoreOrJoin(name, value);
        if (found >= 0)
            fuzzsupport::Check(list.ValueOf(name, "") == (replaces ? value : joined), "store-or-join on a record");
        else if (addable)
            fuzzsupport::Check(list.ValueOf(name, "") == value, "store-or-join starts a record");
        break;
    }
    }
    return 0;
}
