// TImageInfo: the walk of the primary directory with its sub-directories, and the
// walk of a maker-note directory.
#include "imageInfo.h"

#include "exifRender.h"
#include "exifTables.h"
#include "imgData.h"
#include "makerNotes.h"

#include <algorithm>

namespace {

constexpr uint16_t TagImageWidth = 0x0100;
constexpr uint16_t TagImageLength = 0x0101;
constexpr uint16_t TagMake = 0x010F;
constexpr uint16_t TagModel = 0x0110;
constexpr uint16_t TagDateTime = 0x0132;
constexpr uint16_t TagSubIFDs = 0x014A;
constexpr uint16_t TagExifOffset = 0x8769;
constexpr uint16_t TagGpsInfo = 0x8825;
constexpr uint16_t TagExifVersion = 0x9000;
constexpr uint16_t TagDateTimeOriginal = 0x9003;
constexpr uint16_t TagDateTimeDigitized = 0x9004;
constexpr uint16_t TagFlash = 0x9209;
constexpr uint16_t TagOrientation = 0x0112;
constexpr uint16_t TagMakerNote = 0x927C;
constexpr uint16_t TagUserComment = 0x9286;
constexpr uint16_t TagExifImageWidth = 0xA002;
constexpr uint16_t TagExifImageLength = 0xA003;
constexpr uint16_t TagInteropOffset = 0xA005;

const char* const CrLf = "\r\n";

// How many of the n bytes from offset on lie inside a buffer of size bytes: a value
// that runs past the end is cut there, one that starts outside the buffer is empty.
int64_t BytesInside(int64_t size, int64_t offset, int64_t n)
{
    return offset < 0 || offset >= size || n <= 0 ? 0 : std::min(n, size - offset);
}

int32_t ToInt32(int64_t v) { return static_cast<int32_t>(v); }

// "<what> at <position> lies outside the data".
TWalkError Outside(const char* what, int64_t offset)
{
    return TWalkError(std::string(what) + " at " + std::to_string(PositionOf(offset)) + " lies outside the data");
}

// The 12 bytes that head a directory entry.
struct EntryHead {
    int64_t at; // where the entry starts
    int tag;
    int type;
    int64_t bytes;  // of its value: count × the type's size
    int32_t offset; // the last 4 bytes: the value itself when it fits there, else where it lies
};

// The head of the index-th entry of the directory at start; what names the entry in
// the failure when it lies outside the data.
EntryHead ReadEntryHead(const tEndInd& data, int64_t start, int64_t index, const char* what)
{
    const int64_t at = start + 2 + 12 * index;
    if (!data.InBuffer(at, 12))
        throw Outside(what, at);
    const int type = data.Read16(at + 2);
    // 64-bit: a huge count can neither wrap into a small size nor turn negative.
    const int64_t bytes = int64_t{static_cast<uint32_t>(data.Read32(at + 4))} * ComponentSize(type);
    return {at, data.Read16(at), type, bytes, data.Read32(at + 8)};
}

} // namespace

TWalkOutcome TImageInfo::ReadTiffStructure(int64_t headerOffset, int64_t span, int64_t firstDirectory)
{
    walkFault_.clear();
    TWalkOutcome outcome;
    try {
        ReadDirectory(headerOffset + firstDirectory, headerOffset, span, DirectoryKind::Primary);
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    }
    outcome.fault = std::move(walkFault_);
    walkFault_.clear();
    return outcome;
}

void TImageInfo::ReadDirectory(int64_t start, int64_t base, int64_t length, DirectoryKind kind)
{
    if (std::find(walkedDirectories_.begin(), walkedDirectories_.end(), start) != walkedDirectories_.end())
        throw TWalkError("Directory at " + std::to_string(PositionOf(start)) + " is walked twice");
    walkedDirectories_.push_back(start);
    if (!InBuffer(start, 2))
        throw Outside("Directory", start);
    const int64_t count = Read16(start);
    // The reach a directory's size is checked against and the thumbnail span reckoned
    // from: one past the header offset plus the span.
    const int64_t reach = base + length + 1;
    if (2 + 12 * count > reach) {
        walkFault_ = "Illegally sized directory";
        return;
    }
    entriesRead_ += count;
    if (entriesRead_ > MaxEntriesPerParse)
        throw TWalkError("Too many directory entries");
    if (kind == DirectoryKind::Primary && thumbDirOffset == 0 && !tiffSource) {
        const int64_t linkAt = start + 2 + 12 * count;
        if (!InBuffer(linkAt, 4))
            throw Outside("Directory link", linkAt);
        const int32_t link = Read32(linkAt);
        thumbDirOffset = link;
        thumbSpan = ToInt32(reach - link);
    }
    WalkEntries(start, base, length, kind, count);
}

std::string TImageInfo::TakeValue(const std::string& buffer, int64_t offset, int64_t n)
{
    const int64_t inside = BytesInside(static_cast<int64_t>(buffer.size()), offset, n);
    valueBytesRead_ += inside;
    if (valueBytesRead_ > MaxValueBytesPerParse)
        throw TWalkError("Too many value bytes");
    return inside > 0 ? buffer.substr(static_cast<size_t>(offset), static_cast<size_t>(inside)) : std::string();
}

void TImageInfo::WalkEntries(int64_t start, int64_t base, int64_t length, DirectoryKind kind, int64_t count)
{
    const bool full = buildMode == BuildMode::Full;
    for (int64_t i = 0; i < count; ++i) {
        const auto [p, tag, type, declared, offset] = ReadEntryHead(*this, start, i, "Directory entry");
        if (declared == 0)
            continue;
        const int64_t valueAt = declared <= 4 ? p + 8 : base + offset;
        const std::string raw = TakeValue(readBuffer, valueAt, declared);
        const auto n = static_cast<int64_t>(raw.size());

        std::string text;
        const TTagRow* row = &DefaultTagRow();
        if (full) {
            row = &LookupTagRow(tag, kind);
            text = RenderTableValue(raw, type, *row);
            if (tag == TagUserComment) {
                userCommentText = n > 9 ? TrimBlanksAndControls(raw.substr(8, static_cast<size_t>(n - 9))) : "";
                text = userCommentText;
                userCommentPos = PositionOf(valueAt);
                userCommentLength = ToInt32(n - 9);
            }
            traceText += CrLf + CaptionOf(*row) + " = " + text;
        }

        CaptureField(tag, type, raw, text, p, valueAt, base, length, kind);

        if (full && row->tagId != 0) { // the default row is never listed
            TTagEntry entry = EntryOf(*row);
            entry.valueText = text;
            entry.rawBytes = raw;
            entry.rawLength = ToInt32(n);
            entry.rawStart = PositionOf(valueAt);
            entry.valueType = static_cast<uint16_t>(type);
            try {
                AddTag(entry);
            } catch (const std::exception&) {
                // A failed listing does not stop the walk.
            }
        }
    }
}

void TImageInfo::CaptureField(int tag, int type, const std::string& raw, const std::string& text, int64_t entryAt,
                              int64_t valueAt, int64_t base, int64_t length, DirectoryKind kind)
{
    const auto number = [&] { return RoundToInt32(NumericValue(raw, type)); };
    switch (tag) {
    case TagImageWidth:
    case TagExifImageWidth:
        widthValuePos = PositionOf(entryAt + 8);
        imageWidth = number();
        break;
    case TagImageLength:
    case TagExifImageLength:
        heightValuePos = PositionOf(entryAt + 8);
        imageHeight = number();
        break;
    case TagMake:
        cameraMake = text.substr(0, 32);
        break;
    case TagModel:
        cameraModel = text.substr(0, 40);
        break;
    case TagDateTime:
        dateTimePos = PositionOf(valueAt);
        dateTime = text.substr(0, 20);
        break;
    case TagSubIFDs:
    case TagExifOffset:
    case TagInteropOffset:
        WalkSubDirectory(valueAt, base, length, DirectoryKind::Primary);
        break;
    case TagGpsInfo:
        WalkSubDirectory(valueAt, base, length, DirectoryKind::Gps);
        break;
    case TagExifVersion:
        exifVersion = raw.substr(0, 6);
        break;
    case TagDateTimeOriginal:
        dateTimeOriginalPos = PositionOf(valueAt);
        dateTime = text.substr(0, 20);
        break;
    case TagDateTimeDigitized:
        dateTimeDigitizedPos = PositionOf(valueAt);
        break;
    case TagFlash:
        flashValue = number();
        break;
    case TagOrientation:
        if (kind == DirectoryKind::Primary && !orientation)
            orientation = number();
        break;
    case TagMakerNote: {
        makerNoteBytes = raw;
        makerNotePos = PositionOf(valueAt);
        TmsInfo ms(tiffSource, this);
        makerResult = ms.ReadMakerNote(*this);
        if (!ms.fault.empty())
            walkFault_ = ms.fault;
        break;
    }
    default:
        break;
    }
}

void TImageInfo::WalkSubDirectory(int64_t linkAt, int64_t base, int64_t length, DirectoryKind kind)
{
    // Whatever goes wrong in a sub-directory stays there: the parent goes on.
    try {
        if (walkDepth_ >= MaxDirectoryDepth)
            throw TWalkError("Directories nested too deeply");
        if (!InBuffer(linkAt, 4))
            throw Outside("Directory link", linkAt);
        const int64_t target = base + Read32(linkAt);
        ++walkDepth_;
        try {
            ReadDirectory(target, base, length, kind);
        } catch (...) {
            --walkDepth_;
            throw;
        }
        --walkDepth_;
    } catch (...) {
    }
}

std::string TImageInfo::ReadMakerDirectory(const std::string& data, const TTagRow* table, size_t tableRows,
                                           int64_t ifdStart, int64_t valueOrigin, int64_t fallbackOrigin)
{
    // The walk reads the maker-note bytes; the parser's own buffer comes back
    // afterwards, also after a failure.
    std::string note = data; // a copy first: data may be this parser's own buffer
    std::string ownBuffer = std::move(readBuffer);
    readBuffer = std::move(note);
    struct RestoreBuffer {
        TImageInfo& info;
        std::string& saved;
        ~RestoreBuffer() { info.readBuffer = std::move(saved); }
    } restore{*this, ownBuffer};

    try {
        WalkMakerEntries(ownBuffer, table, tableRows, ifdStart, valueOrigin, fallbackOrigin);
    } catch (const std::exception& e) {
        return std::string("Error Detected = ") + e.what();
    } catch (...) {
        return "Error Detected = unknown failure";
    }
    return {};
}

void TImageInfo::WalkMakerEntries(const std::string& fallback, const TTagRow* table, size_t tableRows,
                                  int64_t ifdStart, int64_t valueOrigin, int64_t fallbackOrigin)
{
    const bool lists = buildMode == BuildMode::Full;
    if (!InBuffer(ifdStart, 2))
        throw Outside("Maker-note directory", ifdStart);
    const int64_t count = Read16(ifdStart);
    for (int64_t i = 0; i < count; ++i) {
        const auto [p, tag, type, n, offset] = ReadEntryHead(*this, ifdStart, i, "Maker-note entry");
        const int64_t off = n > 4 ? offset : 0;
        const int64_t valueAt = n > 4 ? valueOrigin + off : p + 8;
        const std::string raw =
            InBuffer(valueAt, n) ? TakeValue(readBuffer, valueAt, n) : TakeValue(fallback, fallbackOrigin + off, n);

        const int32_t row = MakerRowOfTag(tag, table, tableRows);
        const std::string name = row >= 0 ? CaptionOf(table[row]) : std::string("Unknown");
        if (SameTextAscii(name, "SKIP"))
            continue;
        if (lists)
            ListMakerEntry(raw, type, tag, table, tableRows, row, name);
    }
}

void TImageInfo::ListMakerEntry(const std::string& raw, int type, int tag, const TTagRow* table, size_t tableRows,
                                int32_t row, const std::string& name)
{
    const std::string text = RenderMakerValue(raw, type, tag, table, tableRows, row);
    TRenderContext context{.namedEntries = this};
    const bool rendered = row >= 0 && table[row].renderProc;
    const std::string shown = rendered ? table[row].renderProc(text, context) : PrintableText(text);
    // A block of lines of its own comes first, the value itself behind it.
    makerTrace += context.expanded ? shown + CrLf + name + " = " + text : CrLf + name + " = " + shown;

    if (row < 0)
        return;
    TTagEntry entry = EntryOf(table[row]);
    entry.valueText = text;
    entry.rawBytes = raw;
    entry.valueType = static_cast<uint16_t>(type);
    entry.origin = 1;
    try {
        AddTag(entry);
    } catch (const std::exception&) {
        // A failed listing does not stop the walk.
    }
}
