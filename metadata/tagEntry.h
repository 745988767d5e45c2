// TTagEntry: one tag, used for the rows of every tag table (EXIF, GPS, maker
// notes, IPTC) and for every parsed value. A plain record copied by value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The directories a walk tells apart: the primary directory and those that share its
// table (EXIF, interoperability, SubIFDs), and the GPS directory.
enum class DirectoryKind { Primary, Gps };

class TImageInfo;

// What a renderer may do besides giving its text: add named entries (label, value) to a
// parser's list, and say that its text is a block of lines of its own.
struct TRenderContext {
    TImageInfo* namedEntries = nullptr; // the list the named entries go to; none: not listed
    bool expanded = false;              // set by a renderer whose text is a block of lines
};

// A renderer takes the rendered text of a value and returns the text to show.
using TRenderProc = std::string (*)(const std::string& text, TRenderContext& context);

struct TTagEntry {
    int32_t origin = 0;        // 0: EXIF/GPS tables and entries from them; 1: maker-note entries
    uint16_t valueType = 0;    // TIFF type code of the parsed value (0 in table rows)
    uint16_t recordNumber = 0; // IPTC record number (2 or 8), 0 elsewhere
    uint16_t tagId = 0;        // tag number (IPTC: dataset number); 0 = no tag, never listed
    std::string tagName;       // short name, key of every look-up (case-insensitive)
    std::string caption;       // readable name
    std::string valueCodes;    // "0:Unknown,1:Average" style list, empty when none
    std::string valueText;     // rendered value (IPTC: the dataset's bytes)
    std::string rawBytes;      // the value's bytes as stored
    int32_t rawStart = 0;      // position of the value's bytes in the segment content
    std::string formatText;    // printf pattern applied after rendering, empty when none
    int32_t rawLength = 0;     // byte count of rawBytes (IPTC: the dataset's maximum length)
    TRenderProc renderProc = nullptr;
};

// One row of a tag table: constant data built into the program, made into a TTagEntry
// when a tag is listed.
struct TTagRow {
    uint16_t tagId = 0;
    std::string_view tagName{};
    std::string_view caption{}; // empty: the name split before its capitals (SplitCapitals)
    std::string_view valueCodes{};
    std::string_view formatText{};
    TRenderProc renderProc = nullptr;
    uint16_t recordNumber = 0; // IPTC
    int32_t rawLength = 0;     // IPTC: the dataset's maximum length
};

// The caption a row shows.
std::string CaptionOf(const TTagRow& row);
// The entry of a row: its columns and caption, no value.
TTagEntry EntryOf(const TTagRow& row);

// A blank before every capital that follows a non-capital: "ExposureTime" gives
// "Exposure Time", "ISOSpeedRatings" gives "ISOSpeed Ratings".
std::string SplitCapitals(std::string_view name);

// Case-insensitive (ASCII letters only) comparison used by every look-up by name.
bool SameTextAscii(std::string_view a, std::string_view b);
