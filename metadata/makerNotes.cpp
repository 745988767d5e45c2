#include "makerNotes.h"

#include "imageInfo.h"

#include <exception>


namespace {

std::string UpperPrefix(const std::string& text, size_t length)
{
    std::string prefix = text.substr(0, length);
    for (char& c : prefix)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return prefix;
}

// The character that follows the model's first blank, or its first character when it
// has no blank; 0 when there is none.
char ModelLetter(const std::string& model)
{
    const size_t blank = model.find(' ');
    if (blank == std::string::npos)
        return model.empty() ? '\0' : model[0];
    return blank + 1 < model.size() ? model[blank + 1] : '\0';
}

// Newer Nikon notes carry a TIFF header of their own at byte 10.
bool NewerNikonForm(const TImageInfo& info, bool tiffSource)
{
    // std::string compares byte by byte as unsigned characters; a longer text with the
    // same beginning counts as greater.
    if (info.exifVersion.compare("0210") > 0)
        return true;
    return info.exifVersion.empty() && ModelLetter(info.cameraModel) == 'D' && tiffSource;
}

// The Fujifilm note is little-endian whatever the EXIF data use; the parser's byte
// order comes back on every way out.
class ByteOrderGuard {
public:
    ByteOrderGuard(TImageInfo& info, bool bigEndian) : info_(info), saved_(info.bigEndian)
    {
        info_.bigEndian = bigEndian;
    }
    ~ByteOrderGuard() { info_.bigEndian = saved_; }
    ByteOrderGuard(const ByteOrderGuard&) = delete;
    ByteOrderGuard& operator=(const ByteOrderGuard&) = delete;

private:
    TImageInfo& info_;
    bool saved_;
};

template <size_t N>
std::string Walk(TImageInfo& info, const std::array<TTagRow, N>& table, int64_t ifdStart, int64_t valueOrigin,
                 int64_t fallbackOrigin)
{
    return info.ReadMakerDirectory(info.makerNoteBytes, table.data(), table.size(), ifdStart, valueOrigin,
                                   fallbackOrigin);
}

// Where the offsets of a note's values count from, as offsets in the note's bytes:
// most notes count from the EXIF data's TIFF header (content offset 8), the Fujifilm
// note from its own first byte, the newer Nikon note from the TIFF header it carries
// at its byte 10.
constexpr int64_t TiffHeaderAt = 8;
constexpr int64_t NoteStart = 0;
constexpr int64_t NikonTiffHeaderAt = 10;
// Where in the parser's own buffer a value that lies outside the note is looked for,
// counted like the value's offset: Olympus from the TIFF header, every other maker one
// byte before the offset itself.
constexpr int64_t OlympusFallback = TiffHeaderAt;
constexpr int64_t OtherFallback = -1;

} // namespace

TmsInfo::TmsInfo(bool tiff, TImageInfo* info)
    : tiffSource(tiff), imageInfo(info), makerNotePos(info ? info->makerNotePos : 0)
{
}

bool TmsInfo::ReadMakerNote(TImageInfo& info)
{
    const std::string prefix = UpperPrefix(info.cameraMake, 5);
    makerName.clear();
    fault.clear();
    if (tiffSource)
        makerNotePos += 16;
    // The note's offset reckoned as in a JPEG file's EXIF content, whose TIFF header lies
    // at offset 8: a TIFF source's buffer begins 8 bytes behind its header, which the 16
    // bytes added above make up for.
    const int64_t noteAt = OffsetOf(makerNotePos);
    const int64_t fromTiffHeader = TiffHeaderAt - noteAt;
    const std::string& note = info.makerNoteBytes;

    try {
        if (prefix == "NIKON") {
            if (NewerNikonForm(info, tiffSource))
                fault = Walk(info, NikonTags3, 18, NikonTiffHeaderAt, OtherFallback);
            else if (note.compare(0, 5, "Nikon") == 0)
                fault = Walk(info, NikonTags1, 8, fromTiffHeader, OtherFallback);
            else
                fault = Walk(info, NikonTags3, 0, fromTiffHeader, OtherFallback);
        } else if (prefix == "OLYMP") {
            fault = Walk(info, OlympusTags, 8, fromTiffHeader, OlympusFallback);
        } else if (prefix == "CASIO") {
            fault = Walk(info, CasioTags, 0, fromTiffHeader, OtherFallback);
        } else if (prefix == "FUJIF") {
            ByteOrderGuard littleEndian(info, false);
            fault = Walk(info, FujifilmTags, 12, NoteStart, OtherFallback);
        } else if (prefix == "CANON") {
            fault = Walk(info, CanonTags, 0, fromTiffHeader, OtherFallback);
        } else if (prefix == "SEIKO") {
            fault = Walk(info, SeikoTags, 8, fromTiffHeader, OtherFallback);
        } else if (prefix == "SANYO") {
            fault = Walk(info, SanyoTags, 8, fromTiffHeader, OtherFallback);
        } else if (prefix == "MINOL") {
            fault = Walk(info, MinoltaTags, 0, fromTiffHeader, OtherFallback);
        } else {
            return false;
        }
    } catch (const std::exception& e) {
        // The walk reports its own failures; this only keeps anything that escapes it
        // from ending the parse of the whole file.
        fault = std::string("Error Detected = ") + e.what();
    }
    makerName = info.cameraMake;
    return true;
}
