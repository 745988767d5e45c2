#include "imgData.h"

#include "imageInfo.h"
#include "iptcCore.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Ends a scan at the end of the data: the segments read so far are kept, as at EOI.
struct EndOfFile {};

bool IsJpegExtension(const std::string& ext) { return ext == ".jpg" || ext == ".jpeg" || ext == ".jpe"; }
bool IsTiffExtension(const std::string& ext) { return ext == ".tif" || ext == ".tiff" || ext == ".nef"; }

// Reads a file's first bytes (all of them with limit 0). Only regular files: a FIFO or
// device must never be opened (it could block or never end).
std::string ReadFileHead(const std::string& path, size_t limit)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        throw std::runtime_error("Datei \"" + path + "\" kann nicht geöffnet werden.");
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        const int err = errno;
        char reason[256]; // strerror_r: parses run on several threads at once
        throw std::runtime_error("Datei \"" + path + "\" kann nicht geöffnet werden. " +
                                 strerror_r(err, reason, sizeof reason));
    }
    std::string bytes;
    char buffer[65536];
    size_t got;
    while ((limit == 0 || bytes.size() < limit) &&
           (got = std::fread(buffer, 1, limit == 0 ? sizeof buffer : std::min(sizeof buffer, limit - bytes.size()), f)) > 0)
        bytes.append(buffer, got);
    std::fclose(f);
    return bytes;
}

std::string LowerAsciiExtension(const std::string& path)
{
    const std::string name = fs::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return {};
    std::string ext = name.substr(dot);
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return ext;
}

} // namespace

// The bytes of a file in reading order; past the end a byte read ends the scan.
class TByteCursor {
public:
    explicit TByteCursor(std::string_view bytes) : bytes_(bytes) {}
    int Byte()
    {
        if (pos_ >= bytes_.size())
            throw EndOfFile{};
        return static_cast<unsigned char>(bytes_[pos_++]);
    }
    // Copies up to n bytes; fewer at the end of the data.
    size_t Read(char* to, size_t n)
    {
        const size_t k = std::min(n, bytes_.size() - pos_);
        std::memcpy(to, bytes_.data() + pos_, k);
        pos_ += k;
        return k;
    }

private:
    std::string_view bytes_;
    size_t pos_ = 0;
};

TimgData::TimgData(int32_t mode) : buildMode(mode) { Reset(); }

TimgData::~TimgData() = default;

void TimgData::Reset()
{
    sectionCount = 0;
    exifSection = iptcSection = commentSection = headerSection = nullptr;
    sourcePath.clear();
    sourceModified = {};
    sourceSize = 0;
    errorText.clear();
    exifFault_.clear();
    exifInfo.reset();
    iptcInfo.reset();
    bigEndian = false;
}

bool TimgData::ReadMetadata(const std::string& path)
{
    ParseFile(path);
    return MetadataPresent();
}

bool TimgData::ReadMetadata(const std::string& path, std::string_view bytes)
{
    ParseBytes(path, bytes);
    return MetadataPresent();
}

bool TimgData::ParseFile(const std::string& path)
{
    // Only what a scan can reach is read: a TIFF read takes the header and TiffReadSize
    // bytes, a JPEG scan may run to the end of the file.
    const std::string ext = LowerAsciiExtension(path);
    std::optional<std::string> bytes;
    if (IsJpegExtension(ext) || IsTiffExtension(ext)) {
        try {
            bytes = ReadFileHead(path, IsTiffExtension(ext) ? 8 + static_cast<size_t>(TiffReadSize) : 0);
        } catch (...) {
            // Unreadable: the read below fails where it would open the file.
        }
    }
    return Parse(path, bytes ? std::optional<std::string_view>(*bytes) : std::nullopt);
}

bool TimgData::ParseBytes(const std::string& path, std::string_view bytes) { return Parse(path, bytes); }

bool TimgData::Parse(const std::string& path, std::optional<std::string_view> bytes)
{
    Reset();
    if (!RecordFileFacts(path))
        return false;
    try {
        errorText = "Not an EXIF file";
        const std::string ext = LowerAsciiExtension(path);
        const bool jpeg = IsJpegExtension(ext);
        if (!jpeg && !IsTiffExtension(ext))
            return false;
        if (!bytes)
            throw std::runtime_error("unreadable");
        TByteCursor cursor(*bytes);
        const bool result = jpeg ? OpenJpegFile(cursor) : OpenTiffFile(cursor);
        if (result)
            errorText = exifFault_.empty() ? "<none>" : exifFault_;
        return result;
    } catch (...) {
        errorText = "Illegal Exif construction";
        return false;
    }
}

bool TimgData::RecordFileFacts(const std::string& path)
{
    // One stat for being there, kind, size and time: every call costs a path walk in the kernel.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0)
        return false;
    if (S_ISDIR(st.st_mode))
        return true;
    sourcePath = path;
    sourceSize = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    sourceModified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    return true;
}

bool TimgData::ThumbnailPresent() const
{
    return exifSection && exifInfo && exifInfo->thumbDirOffset > 21 && exifInfo->thumbSpan > 256;
}

bool TimgData::OpenJpegFile(TByteCursor& stream)
{
    readingTiff = false;
    try {
        return ScanJpegSections(stream);
    } catch (...) {
        return false;
    }
}

bool TimgData::ScanJpegSections(TByteCursor& stream)
{
    try {
        if (stream.Byte() != 0xFF || stream.Byte() != 0xD8)
            return false;
    } catch (const EndOfFile&) {
        return false;
    }
    sectionCount = 0;
    try {
        while (sectionCount < ScanSlotLimit) {
            int m = stream.Byte();
            while (m == 0xFF)
                m = stream.Byte();
            const int hi = stream.Byte();
            const int lo = stream.Byte();
            const int length = hi * 256 + lo;
            if (length < 2) // cannot describe a segment: end as at the end of the file
                break;
            sectionCount += 1;
            const int n = sectionCount;
            tSection& slot = Slot(n);
            slot.marker = m;
            slot.length = length;
            slot.content.resize(static_cast<size_t>(length));
            slot.content[0] = static_cast<char>(hi);
            slot.content[1] = static_cast<char>(lo);
            const size_t want = static_cast<size_t>(length - 2);
            const size_t got = stream.Read(slot.content.data() + 2, want);
            if (got < want) {
                // Cut off by the end of the file: keep what was read, unlinked, and stop.
                slot.content.resize(2 + got);
                break;
            }
            if (n == 5 && !MetadataPresent())
                return false;
            switch (m) {
            case 0xD9: // EOI
            case 0xDA: // SOS
                return MetadataPresent();
            case 0xE0:
                headerSection = &slot;
                break;
            case 0xE1:
                if (n > 5 || exifSection) {
                    sectionCount -= 1; // not kept: the next segment takes the slot
                } else {
                    exifSection = &slot;
                    exifInfo = std::make_unique<TImageInfo>(this, buildMode);
                    SetBuffer(slot.content);
                    ParseExifSection();
                }
                break;
            case 0xED:
                if (!iptcSection) {
                    iptcSection = &slot;
                    iptcInfo = std::make_unique<TIPTCdata>(this);
                }
                break;
            case 0xFE:
                commentSection = &slot;
                break;
            default:
                break;
            }
        }
    } catch (const EndOfFile&) {
        // As at EOI: the segments read so far stay.
    }
    return MetadataPresent();
}

void TimgData::ParseExifSection()
{
    const std::string& content = exifSection->content;
    if (content.size() < 8 || content.compare(2, 5, ExifSignature) != 0) {
        errorText = "Incorrect Exif header";
        return;
    }
    const std::string order = content.size() >= 10 ? content.substr(8, 2) : std::string();
    if (order == "II")
        bigEndian = false;
    else if (order == "MM")
        bigEndian = true;
    else {
        errorText = "Invalid Exif alignment marker";
        return;
    }
    exifInfo->SetBuffer(GetBuffer());
    exifInfo->bigEndian = bigEndian;
    const int32_t first = Read32(13);
    const int64_t start = (first == 0 ? 8 : static_cast<int64_t>(first)) + 9;
    // A damaged directory fails only its own walk: the section stays linked (and is
    // written back as read), the scan goes on, and the read's status names the fault.
    try {
        exifInfo->ReadDirectory(start, 9, static_cast<int64_t>(exifSection->length) - 6, 1);
        exifInfo->AddFocalLength35();
    } catch (const std::exception& e) {
        exifFault_ = e.what();
        errorText = exifFault_;
    }
}

bool TimgData::OpenTiffFile(TByteCursor& stream)
{
    readingTiff = true;
    bool result = false;
    try {
        result = ReadTiffData(stream);
    } catch (...) {
        result = false;
    }
    readingTiff = false;
    return result;
}

bool TimgData::ReadTiffData(TByteCursor& stream)
{
    char header[8];
    const size_t got = stream.Read(header, sizeof header);
    if (got < 2)
        return false;
    const std::string order(header, 2);
    if (order != "II" && order != "MM")
        return false;
    // The first directory is taken to start at file offset 8, whatever the header says.
    tSection& slot = Slot(1);
    slot.content.assign(static_cast<size_t>(TiffReadSize), '\0'); // what the file does not supply stays 0
    if (got == sizeof header)
        stream.Read(slot.content.data(), slot.content.size());
    sectionCount = 1;
    exifSection = &slot;
    exifInfo = std::make_unique<TImageInfo>(this, buildMode);
    exifInfo->tiffSource = readingTiff;
    exifInfo->SetBuffer(slot.content);
    SetBuffer(slot.content);
    exifInfo->bigEndian = order == "MM";
    exifInfo->ReadDirectory(1, -7, TiffReadSize, 1);
    exifInfo->AddFocalLength35();
    return true;
}
