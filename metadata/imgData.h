// TimgData: the metadata container of one image file. It reads the marker
// segments at the head of a JPEG file (or the directory data of a TIFF file)
// into section slots, links the EXIF, IPTC, comment and header segments, and
// writes an output file from those links and a codec stream.
#pragma once

#include "endianReader.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TImageInfo;
class TIPTCdata;
class TByteCursor;

// One marker segment as read: content starts with the two length bytes.
struct tSection {
    std::string content;
    int32_t marker = 0;
    int32_t length = 0;
};

// The build value that walks the EXIF directories for their structure only: fields are
// captured as in every mode, but no value is rendered and no tag is listed. For a
// reader that drops the metadata anyway; the scan and its links are those of 255.
constexpr int32_t BuildStructureOnly = 0;

// "Exif" and one zero byte; the sixth byte of the usual identifier is not checked.
inline const std::string ExifSignature{"Exif\0", 5};
// Bytes the TIFF-file read takes after the 8-byte TIFF header.
constexpr int32_t TiffReadSize = 256000;

// Where the writer puts the output's bytes: piece by piece, in order.
using TByteSink = std::function<void(std::string_view bytes)>;

// What the writer needs of the codec image: its size and its encoded stream.
struct CodecStream {
    std::string_view data;
    int32_t width = 0;
    int32_t height = 0;
};

class TimgData : public tEndInd {
public:
    static constexpr int SlotCount = 21;    // slot 21 is room for a comment added later
    static constexpr int ScanSlotLimit = 20;

    std::array<tSection, SlotCount> sections; // slot n (1-based) is sections[n - 1]
    bool readingTiff = false;
    int32_t buildMode = 0;
    int32_t sectionCount = 0;
    tSection* exifSection = nullptr;
    tSection* iptcSection = nullptr;
    tSection* commentSection = nullptr;
    tSection* headerSection = nullptr;
    std::string sourcePath;
    std::chrono::system_clock::time_point sourceModified{};
    int64_t sourceSize = 0; // 64-bit so that files of 2 GiB and more keep their size
    std::string errorText;
    std::unique_ptr<TImageInfo> exifInfo;
    std::unique_ptr<TIPTCdata> iptcInfo;
    // Whole segments (ICC profile chunks) written right behind the EXIF or header
    // segment, in this order; the codec stream's own ICC segments are then left out.
    std::vector<std::string> iccSegments;

    explicit TimgData(int32_t buildMode = 255);
    ~TimgData() override;
    TimgData(const TimgData&) = delete;
    TimgData& operator=(const TimgData&) = delete;

    tSection& Slot(int n) { return sections[static_cast<size_t>(n - 1)]; }

    void Reset();
    bool ReadMetadata(const std::string& path);
    // The same read over the file's bytes already in memory (bytes holds the whole
    // file): nothing is read from disk but the file's facts.
    bool ReadMetadata(const std::string& path, std::string_view bytes);
    // Reads the file's bytes, then parses them as ParseBytes does.
    bool ParseFile(const std::string& path);
    bool ParseBytes(const std::string& path, std::string_view bytes);

    bool MetadataPresent() const { return exifSection || commentSection || iptcSection; }
    bool ExifPresent() const { return exifSection != nullptr; }
    bool IptcPresent() const { return iptcSection != nullptr; }
    bool CommentPresent() const { return commentSection != nullptr; }
    bool ThumbnailPresent() const;

    // Writer (jpegWriter.cpp).
    void StoreComment(const std::string& text);
    // jfifFits false leaves out the built-in JFIF segment (for a stream coded in RGB).
    void WriteHeaderSections(std::string& out, bool jfifFits = true) const;
    // Produces the output file into sink: the header rows, then the codec stream behind
    // its leading segments. dropCodecMetadata also leaves out the APP1, APP13 and COM
    // segments that the stream still holds before its first SOS.
    void WriteJpeg(const CodecStream& image, const TByteSink& sink, bool adjustSize, bool dropCodecMetadata = false);

private:
    std::string exifFault_; // why the walk of the EXIF section failed, if it did

    // bytes: the file's bytes, or nothing when the file could not be read.
    bool Parse(const std::string& path, std::optional<std::string_view> bytes);
    // Records the path, size and time of a file that is not a folder; false when
    // nothing is there.
    bool RecordFileFacts(const std::string& path);
    bool OpenJpegFile(TByteCursor& stream);
    bool ScanJpegSections(TByteCursor& stream);
    bool OpenTiffFile(TByteCursor& stream);
    bool ReadTiffData(TByteCursor& stream);
    void ParseExifSection();
};

// Where the skip rule leaves the codec stream: the offset behind the codec's SOI and
// the leading segments of the fixed sequence APP0 APP2 APP1 APP13 COM APP1 APP2 APP14
// (an APP14 "Adobe" segment that says RGB, CMYK or YCCK is not taken: it stays).
size_t CodecDataStart(std::string_view codec);

// The pieces of codec from offset from on that the output carries: all of it, or, with
// dropMetadata, all but the APP1, APP13 and COM segments before the first SOS, and
// with dropIccProfile, all but its APP2 "ICC_PROFILE" segments there. A stream that
// stops making sense as segments is handed out as it is from there on.
std::vector<std::string_view> CodecDataPieces(std::string_view codec, size_t from, bool dropMetadata,
                                              bool dropIccProfile = false);

// The built-in JFIF APP0 segment written when the container has no EXIF or header section.
inline const std::string BuiltInJfifSegment{
    "\xFF\xE0\x00\x10JFIF\x00\x01\x02\x01\x01\x2C\x01\x2C\x00\x00", 18};
