#include "imgData.h"

#include "imageInfo.h"
#include "iptcCore.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Ends a scan at the end of the file: the segments read so far are kept, as at EOI.
struct EndOfFile {};

int ReadByte(std::FILE* stream)
{
    const int c = std::getc(stream);
    if (c == EOF)
        throw EndOfFile{};
    return c;
}

// Closes the file on every way out.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

FilePtr OpenForReading(const std::string& path)
{
    // Only regular files: a FIFO or device must never be opened (it could block or never end).
    std::error_code ec;
    if (!fs::is_regular_file(path, ec))
        throw std::runtime_error("Datei \"" + path + "\" kann nicht geöffnet werden.");
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        const int err = errno;
        char reason[256]; // strerror_r: parses run on several threads at once
        throw std::runtime_error("Datei \"" + path + "\" kann nicht geöffnet werden. " +
                                 strerror_r(err, reason, sizeof reason));
    }
    return f;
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
    exifInfo.reset();
    iptcInfo.reset();
    bigEndian = false;
}

bool TimgData::ReadMetadata(const std::string& path)
{
    ParseFile(path);
    return MetadataPresent();
}

bool TimgData::ParseFile(const std::string& path)
{
    Reset();
    std::error_code ec;
    if (!fs::exists(path, ec))
        return false;
    RecordFileFacts(path);
    try {
        errorText = "Not an EXIF file";
        const std::string ext = LowerAsciiExtension(path);
        bool result = false;
        if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe")
            result = OpenJpegFile(path);
        else if (ext == ".tif" || ext == ".tiff" || ext == ".nef")
            result = OpenTiffFile(path);
        if (result)
            errorText = "<none>";
        return result;
    } catch (...) {
        errorText = "Illegal Exif construction";
        return false;
    }
}

void TimgData::RecordFileFacts(const std::string& path)
{
    // One stat for kind, size and time: every call costs a path walk in the kernel.
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return;
    sourcePath = path;
    sourceSize = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
    sourceModified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool TimgData::ThumbnailPresent() const
{
    return exifSection && exifInfo && exifInfo->thumbDirOffset > 21 && exifInfo->thumbSpan > 256;
}

bool TimgData::OpenJpegFile(const std::string& path)
{
    readingTiff = false;
    FilePtr f = OpenForReading(path); // an open failure reaches ParseFile
    try {
        return ScanJpegSections(f.get());
    } catch (...) {
        return false;
    }
}

bool TimgData::ScanJpegSections(std::FILE* stream)
{
    try {
        if (ReadByte(stream) != 0xFF || ReadByte(stream) != 0xD8)
            return false;
    } catch (const EndOfFile&) {
        return false;
    }
    sectionCount = 0;
    try {
        while (sectionCount < ScanSlotLimit) {
            int m = ReadByte(stream);
            while (m == 0xFF)
                m = ReadByte(stream);
            const int hi = ReadByte(stream);
            const int lo = ReadByte(stream);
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
            const size_t got = std::fread(slot.content.data() + 2, 1, want, stream);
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
    exifInfo->ReadDirectory(start, 9, static_cast<int64_t>(exifSection->length) - 6, 1);
    exifInfo->AddFocalLength35();
}

bool TimgData::OpenTiffFile(const std::string& path)
{
    readingTiff = true;
    bool result = false;
    try {
        FilePtr f = OpenForReading(path);
        try {
            result = ReadTiffData(f.get());
        } catch (...) {
            result = false;
        }
    } catch (...) {
        readingTiff = false;
        throw; // an open failure reaches ParseFile
    }
    readingTiff = false;
    return result;
}

bool TimgData::ReadTiffData(std::FILE* stream)
{
    char header[8];
    const size_t got = std::fread(header, 1, sizeof header, stream);
    if (got < 2)
        return false;
    const std::string order(header, 2);
    if (order != "II" && order != "MM")
        return false;
    // The first directory is taken to start at file offset 8, whatever the header says.
    tSection& slot = Slot(1);
    slot.content.assign(static_cast<size_t>(TiffReadSize), '\0'); // what the file does not supply stays 0
    if (got == sizeof header)
        std::fread(slot.content.data(), 1, slot.content.size(), stream);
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
