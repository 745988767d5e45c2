// The EXIF and GPS tag tables: one row per known tag with its name and, for some
// tags, a value-description list, a format pattern or a renderer. The tables are
// data built into the program; their captions are filled once per process from
// the names (PrepareTagTables).
#pragma once

#include "tagEntry.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One row of a table as built. Empty texts stand for "not set".
struct TagTableRow {
    uint16_t tagId = 0;
    const char* tagName = "";
    const char* caption = ""; // empty: filled from the name at preparation
    const char* valueCodes = "";
    const char* formatText = "";
    TRenderProc renderProc = nullptr;
};

inline constexpr size_t ExifTagTableRows = 337; // 336 tags and the default row last
inline constexpr size_t GpsTagTableRows = 31;

extern const TagTableRow ExifTagTable[ExifTagTableRows];
extern const TagTableRow GpsTagTable[GpsTagTableRows];

// Fills the empty captions of both tables from the names. Runs once per process;
// safe when several threads construct parsers at the same time.
void PrepareTagTables();

// The prepared rows (preparing the tables first when that has not happened yet).
const TTagEntry* PreparedExifTable(); // ExifTagTableRows rows
const TTagEntry* PreparedGpsTable();  // GpsTagTableRows rows
// The default row: tag number 0, name and caption "Unknown".
const TTagEntry& DefaultTagRow();

// A blank before every capital that follows a non-capital: "ExposureTime" gives
// "Exposure Time", "ISOSpeedRatings" gives "ISOSpeed Ratings".
std::string SplitCapitals(const std::string& name);
// The row of tagId in the table of a directory kind; the default row when that table has none.
const TTagEntry& LookupTagRow(int tagId, DirectoryKind kind);
// Index of the first EXIF tag row whose name equals name ignoring case, -1 when none.
int32_t TableRowOfName(const std::string& name);
