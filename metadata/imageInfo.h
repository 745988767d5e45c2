// TImageInfo: the EXIF/TIFF directory parser of one file. It walks the primary
// directory and the EXIF, GPS, interoperability and SubIFDs directories it links,
// lists the known tags and keeps the values the rest of the library needs.
#pragma once

#include "endianReader.h"
#include "tagEntry.h"

#include <cstdint>
#include <string>
#include <vector>

class TimgData;

// Bytes per component for the TIFF type codes 0 to 12.
inline constexpr int ComponentSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// Library-wide settings. Nothing in the system changes the first two.
extern int32_t DumpDetail;      // above 0: trace lines carry tag number, size and position
extern bool UseValueTables;     // value codes and renderers are applied
// Set by a maker-note renderer whose text is a block of lines of its own. Kept per
// thread so that files can be parsed in parallel.
extern thread_local bool RendererExpanded;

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
    int32_t buildMode = 0;
    std::string makerNoteBytes;
    bool tiffSource = false;
    std::string userCommentText;
    int32_t userCommentPos = 0;
    int32_t userCommentLength = 0;
    int32_t dateTimePos = 0;
    int32_t dateTimeOriginalPos = 0;
    int32_t dateTimeDigitizedPos = 0;
    std::string secondTrace;
    int32_t thumbDirOffset = 0;
    int32_t thumbSpan = 0;
    int32_t secondCompression = 0;
    std::vector<TTagEntry> secondTags;
    int32_t secondTagCount = 0;
    int32_t secondTagCapacity = 0;
    std::string traceText;
    std::string makerTrace;
    bool makerResult = false;
    int32_t makerNotePos = 0;

    TImageInfo(TimgData* container, int32_t buildMode);
    ~TImageInfo() override;

    void ReadDirectory(int64_t start, int64_t base, int64_t length, int kind);
    void ReadMakerDirectory(const std::string& data, const TTagEntry* table, size_t tableRows,
                            int64_t ifdStart, int64_t headerGap, int64_t fallbackBase);
    int32_t AddTag(const TTagEntry& entry);
    int32_t AddSecondTag(const TTagEntry& entry);
    void AddNamedTag(const std::string& name, const std::string& text, uint16_t valueType);

    virtual int32_t FindTagIndex(const std::string& name) const;
    virtual std::string GetTagText(const std::string& name) const;
    TTagEntry TagByName(const std::string& name) const;
    double NumericValueOf(const std::string& name) const;
    int32_t IntValueOf(const std::string& name) const;

    int32_t BytesToInt(const std::string& bytes) const;
    double NumericValue(const std::string& raw, int type) const;
    static std::string PrintableText(const std::string& text);
    static std::string HexPreview(const std::string& bytes);
    static int32_t MakerRowOfTag(int tag, const TTagEntry* table, size_t tableRows);
    static std::string MakerCodesOfTag(int tag, const TTagEntry* table, size_t tableRows);

    // After-parse step: the estimated 35 mm focal length.
    void AddFocalLength35();

    // In-place edits of the container's EXIF segment.
    void PatchImageSize(int32_t height, int32_t width);
    void CutAtThumbnail();
};
