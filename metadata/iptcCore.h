// TIPTCdata: the IPTC record list of one image.
#pragma once

#include "tagEntry.h"

#include <cstdint>
#include <vector>

class TimgData;

class TIPTCdata {
public:
    explicit TIPTCdata(TimgData* container);
    virtual ~TIPTCdata();

    int32_t capacity = 0;
    TimgData* container = nullptr; // owner, not owned
    int32_t recordCount = 0;
    std::vector<TTagEntry> records;
};
