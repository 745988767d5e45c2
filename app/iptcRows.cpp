#include "iptcRows.h"

#include "imgData.h"
#include "iptcCore.h"

#include <memory>

std::vector<IptcRow> IptcRowsOf(TimgData& data)
{
    std::vector<IptcRow> rows;
    if (!data.iptcSection)
        return rows;
    if (!data.iptcInfo)
        data.iptcInfo = std::make_unique<TIPTCdata>(&data);
    TIPTCdata& list = *data.iptcInfo;
    list.ParseContent(data.iptcSection->content);
    for (int32_t i = 0; i < list.RecordCount(); ++i) {
        const TTagEntry e = list.RecordAt(i);
        rows.push_back({e.recordNumber, e.tagId, e.tagName, e.caption, e.valueText});
    }
    return rows;
}
