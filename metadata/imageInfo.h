// TImageInfo: the EXIF/TIFF directory parser of one file. It walks the primary
// directory and the EXIF, GPS, interoperability and SubIFDs directories it links,
// lists the known tags and keeps the values the rest of the library needs.
//
// Source files: imageInfo.cpp (construction, lists, look-ups), exifWalk.cpp (the
// two directory walks), exifValues.cpp (number and text conversions),
// exifRender.cpp (value rendering, the after-parse step), exifEdits.cpp (the
// in-place edits of the EXIF segment).
#pragma once

#include "buildMode.h"
#include "endianReader.h"
#include "tagEntry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class TimgData;

// Bytes per component for the TIFF type codes 0 to 12 (0 has no size).
inline constexpr int ComponentSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
// Bytes per component of any type code; codes above 12 (unknown) count as size 0.
inline int ComponentSize(int type) { return type >= 0 && type <= 12 ? ComponentSizes[type] : 0; }

// Tag number given to entries made by AddNamedTag: no TIFF directory uses it, and
// a number other than 0 is what lets such an entry into the list.
inline constexpr uint16_t NamedTagId = 0xFFFF;

// The walks read by offsets from 0; the position fields they fill (widthValuePos,
// rawStart, ...) and their status texts count bytes from 1, as the metadata views show them.
inline int32_t PositionOf(int64_t offset) { return static_cast<int32_t>(offset + 1); }
inline int64_t OffsetOf(int64_t position) { return position - 1; }

// Guards of the primary walk against damaged or hostile data.
inline constexpr int MaxDirectoryDepth = 8;          // sub-directory nesting below the primary directory
inline constexpr int64_t MaxEntriesPerParse = 65536; // entries read in all directories of one parse
// Value bytes copied in one parse. Real files stay far below it; without it a forged
// file could have tens of thousands of entries each copy the whole segment.
inline constexpr int64_t MaxValueBytesPerParse = int64_t{4} << 20;

// The error raised when a walk would read outside its buffer (or meets a cycle,
// too deep a nesting or too many entries). A sub-directory walk swallows it.
struct TWalkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// How a walk of the TIFF structure ended.
struct TWalkOutcome {
    std::string fault;                  // the last fault stepped over (a directory of an impossible size, a
                                        // failed maker note); empty when there was none
    std::optional<std::string> failure; // why the walk had to stop, when it did
};

class TImageInfo : public tEndInd {
public:
    std::vector<TTagEntry> tags; // tagCapacity slots, tagCount in use
    int32_t tagCount = 0;
    int32_t tagCapacity = 0;
    TimgData* container = nullptr; // owner, not owned
    std::string exifVersion;       // at most 6 characters
    std::string cameraMake;        // at most 32
    std::string cameraModel;       // at most 40
    std::string dateTime;          // at most 20
    int32_t imageHeight = 0;
    int32_t imageWidth = 0;
    int32_t heightValuePos = 0;
    int32_t widthValuePos = 0;
    int32_t flashValue = 0;
    // The primary directories' first orientation tag (0x0112) as stored, in every build
    // mode; none when there is none.
    std::optional<int32_t> orientation;
    BuildMode buildMode = BuildMode::Full;
    std::string makerNoteBytes;
    bool tiffSource = false;
    std::string userCommentText;
    int32_t userCommentPos = 0;
    int32_t userCommentLength = 0;
    int32_t dateTimePos = 0;
    int32_t dateTimeOriginalPos = 0;
    int32_t dateTimeDigitizedPos = 0;
    int32_t thumbDirOffset = 0;
    int32_t thumbSpan = 0;
    std::string traceText;
    std::string makerTrace;
    bool makerResult = false;
    int32_t makerNotePos = 0;

    // Prepares the tag tables (once per process) and keeps both arguments.
    TImageInfo(TimgData* container, BuildMode buildMode);
    ~TImageInfo() override;
    TImageInfo(const TImageInfo&) = delete;
    TImageInfo& operator=(const TImageInfo&) = delete;

    // Walks the TIFF structure in this parser's buffer from its first directory: the
    // TIFF header lies at the 0-based offset headerOffset (negative when the buffer
    // begins behind it), the directories may take span bytes from there, and the first
    // directory lies at TIFF offset firstDirectory. Never raises: a read outside the
    // buffer (and any other failure) ends the walk and comes back as its failure.
    TWalkOutcome ReadTiffStructure(int64_t headerOffset, int64_t span, int64_t firstDirectory);

    // Walks the directory at offset start of the buffer (base: the offset of the TIFF
    // header, which TIFF offsets count from; length bounds the directory size).
    void ReadDirectory(int64_t start, int64_t base, int64_t length, DirectoryKind kind);

    // Walks a maker-note directory held in data against a maker table of tableRows
    // rows: the directory's entry count lies at offset ifdStart of data, a value
    // longer than 4 bytes at offset valueOrigin + (its stored offset), and a value that
    // does not lie within data is read from the parser's own buffer at offset
    // fallbackOrigin + (its stored offset). Never raises: a failure
    // ends the walk, and the result is its text ("Error Detected = ..."); empty when
    // the walk went through.
    std::string ReadMakerDirectory(const std::string& data, const TTagRow* table, size_t tableRows,
                                   int64_t ifdStart, int64_t valueOrigin, int64_t fallbackOrigin);

    // Append a copy of entry (not when its tagId is 0); the result is the index of
    // the list's last entry afterwards, -1 for an empty list.
    int32_t AddTag(const TTagEntry& entry);
    // Lists an entry of origin 1 named name, with text as its value and raw bytes
    // and tag number NamedTagId (in a full build only).
    void AddNamedTag(const std::string& name, const std::string& text, uint16_t valueType);

    // Look-ups in tags by name, ignoring case; the first match wins.
    virtual int32_t FindTagIndex(const std::string& name) const;
    virtual std::string GetTagText(const std::string& name) const;
    TTagEntry TagByName(const std::string& name) const;
    double NumericValueOf(const std::string& name) const;
    int32_t IntValueOf(const std::string& name) const;

    // The bytes as one number in this parser's byte order: the low 32 bits, signed.
    int32_t BytesToInt(const std::string& bytes) const;
    // The numeric value of a value's bytes by TIFF type (0 for texts and unknown types).
    double NumericValue(const std::string& raw, int type) const;
    // At most 50 characters, those below 32 shown as ".".
    static std::string PrintableText(const std::string& text);
    // The first 16 bytes as "AB " groups, then "..." when there are more.
    static std::string HexPreview(const std::string& bytes);
    // Index of the first row of table with tagId tag, -1 when none.
    static int32_t MakerRowOfTag(int tag, const TTagRow* table, size_t tableRows);
    // valueCodes of the last row of table with tagId tag, empty when none.
    static std::string MakerCodesOfTag(int tag, const TTagRow* table, size_t tableRows);

    // The text of a value's components: value codes decoded, at most 8 components,
    // then formatText applied ("%s" patterns get the text, the others the number).
    std::string RenderValue(const std::string& raw, int type, const std::string& valueCodes,
                            const std::string& formatText) const;

    // After-parse step: the estimated 35 mm focal length.
    void AddFocalLength35();

    // In-place edits of the container's EXIF segment.
    void PatchImageSize(int32_t height, int32_t width);
    void CutAtThumbnail();

private:
    // Directories walked in this parse (their offsets), so that a link that
    // leads back to one is not followed again.
    std::vector<int64_t> walkedDirectories_;
    int walkDepth_ = 0;
    int64_t entriesRead_ = 0;
    int64_t valueBytesRead_ = 0;
    std::string walkFault_; // the last fault the running walk stepped over

    // The value bytes from offset on (n of them) that lie inside buffer, counted
    // against MaxValueBytesPerParse.
    std::string TakeValue(const std::string& buffer, int64_t offset, int64_t n);

    void WalkEntries(int64_t start, int64_t base, int64_t length, DirectoryKind kind, int64_t count);
    void WalkSubDirectory(int64_t linkAt, int64_t base, int64_t length, DirectoryKind kind);
    void CaptureField(int tag, int type, const std::string& raw, const std::string& text, int64_t entryAt,
                      int64_t valueAt, int64_t base, int64_t length, DirectoryKind kind);
    void WalkMakerEntries(const std::string& fallback, const TTagRow* table, size_t tableRows, int64_t ifdStart,
                          int64_t valueOrigin, int64_t fallbackOrigin);
    // Renders a maker-note value into makerTrace and lists it.
    void ListMakerEntry(const std::string& raw, int type, int tag, const TTagRow* table, size_t tableRows, int32_t row,
                        const std::string& name);
    // The table rendering step of the primary walk: the text of a value by its type
    // and its table row.
    std::string RenderTableValue(const std::string& raw, int type, const TTagRow& row) const;
    // The rendering step of the maker-note walk (row: index in table or -1).
    std::string RenderMakerValue(const std::string& raw, int type, int tag, const TTagRow* table,
                                 size_t tableRows, int32_t row) const;
};

// The lines of a trace text (traceText, makerTrace): each line starts with CR LF, and
// a renderer's block carries further lines of its own. Empty lines are left out.
std::vector<std::string> TraceLines(const std::string& trace);

// Rounds to the nearest integer, halves to even; NaN gives 0 and values beyond the
// 32-bit range give its nearest end.
int32_t RoundToInt32(double value);
