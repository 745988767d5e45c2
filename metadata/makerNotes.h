// TmsInfo: interprets the EXIF MakerNote (tag 0x927C) of nine camera makers.
// Also home of the maker tables, the maker renderers and the small text helpers
// those renderers use.
#pragma once

#include "tagEntry.h"

#include <array>
#include <cstdint>
#include <string>

class TImageInfo;

class TmsInfo {
public:
    TmsInfo(bool tiffSource, TImageInfo* imageInfo);

    bool tiffSource = false;
    TImageInfo* imageInfo = nullptr; // not owned
    int32_t makerNotePos = 0;        // position of the maker-note bytes; +16 for TIFF sources
    std::string makerName;           // the camera make once a maker was recognised
    std::string fault;               // why the last walk stopped ("Error Detected = ..."); empty when it did not

    // True when the camera maker was recognised and its directory walked.
    bool ReadMakerNote(TImageInfo& info);
};

// The nine maker tables, each used whole: constant data.
extern const std::array<TTagRow, 11> NikonTags1;
extern const std::array<TTagRow, 28> NikonTags3;
extern const std::array<TTagRow, 33> OlympusTags;
extern const std::array<TTagRow, 26> CasioTags;
extern const std::array<TTagRow, 18> FujifilmTags;
extern const std::array<TTagRow, 16> CanonTags;
extern const std::array<TTagRow, 12> SeikoTags;
extern const std::array<TTagRow, 6> SanyoTags;
extern const std::array<TTagRow, 2> MinoltaTags;

// Renderers of maker tags: rendered value in, text to show out. The Canon blocks mark
// the context expanded and list their lines in it.
std::string DecodeColorMode(const std::string& text, TRenderContext& context);
std::string DecodeLensRange(const std::string& text, TRenderContext& context);
std::string DecodeCanonSettings1(const std::string& text, TRenderContext& context);
std::string DecodeCanonSettings2(const std::string& text, TRenderContext& context);
std::string DecodeCanonCustomFunctions(const std::string& text, TRenderContext& context);

// Canon line helpers: CR LF, label, " = ", value, or the empty text when the value is
// blank. A line also adds the named entry (label, value) to the context's list.
std::string CanonCodedLine(TRenderContext& context, const std::string& text, const std::string& label, int index,
                           const std::string& codes);
std::string CanonNumberLine(TRenderContext& context, const std::string& text, const std::string& label, int piece);
std::string CanonFunctionLine(TRenderContext& context, const std::string& label, int setting,
                              const std::string& codes);

// Text helpers. Positions and piece numbers count from 1.
std::string FieldAt(const std::string& text, const std::string& separator, int n);
int CountSeparators(const std::string& text, const std::string& separator);
// The element of 0-based index in a ", "-joined array looked up in codes; "0" on failure.
std::string DecodeFieldAt(const std::string& text, int index, const std::string& codes);
