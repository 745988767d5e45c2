// TTagEntry: one tag, used for the rows of every tag table (EXIF, GPS, maker
// notes, IPTC) and for every parsed value. A plain record copied by value.
#pragma once

#include <cstdint>
#include <string>

// The directories a walk tells apart: the primary directory and those that share its
// table (EXIF, interoperability, SubIFDs), and the GPS directory.
enum class DirectoryKind { Primary, Gps };

// A renderer takes the rendered text of a value and returns the text to show.
using TRenderProc = std::string (*)(const std::string& text);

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

// Case-insensitive (ASCII letters only) comparison used by every look-up by name.
bool SameTextAscii(const std::string& a, const std::string& b);
