// The IPTC records of a container as rows for showing them (record:dataset,
// name, caption, value), for the front ends' metadata views.
#pragma once

#include <string>
#include <vector>

class TimgData;

struct IptcRow {
    int record = 0;       // 2 or 8
    int dataset = 0;      // 1 .. 255
    std::string name;     // short name, e.g. "Keywords", or "Custom_<n>"
    std::string caption;  // long name, e.g. "Supplemental category"
    std::string value;    // the data bytes as stored (repeated Keywords joined with ",")
};

// Parses the container's APP13 section into its IPTC list (creating the list if
// the container has none) and gives the records in list order. No rows when the
// container has no APP13 section. The section itself is not changed.
std::vector<IptcRow> IptcRowsOf(TimgData& data);
