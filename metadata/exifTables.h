// The EXIF and GPS tag tables: one row per known tag with its name and, for some
// tags, a value-description list, a format pattern or a renderer. Constant data: a
// caption left empty is the name split before its capitals, made where it is shown.
#pragma once

#include "tagEntry.h"

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t ExifTagTableRows = 337; // 336 tags and the default row last
inline constexpr size_t GpsTagTableRows = 31;

extern const TTagRow ExifTagTable[ExifTagTableRows];
extern const TTagRow GpsTagTable[GpsTagTableRows];

// The default row: tag number 0, name "Unknown".
const TTagRow& DefaultTagRow();

// The row of tagId in the table of a directory kind; the default row when that table has none.
const TTagRow& LookupTagRow(int tagId, DirectoryKind kind);
// Index of the first EXIF tag row whose name equals name ignoring case, -1 when none.
int32_t TableRowOfName(const std::string& name);
