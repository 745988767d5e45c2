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
std::string Walk(TImageInfo& info, const std::array<TTagRow, N>& table, int64_t ifdStart, int64_t headerGap,
                 int64_t fallbackBase)
{
    return info.ReadMakerDirectory(info.makerNoteBytes, table.data(), table.size(), ifdStart, headerGap,
                                   fallbackBase);
}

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
    const int64_t p = makerNotePos;
    const std::string& note = info.makerNoteBytes;

    try {
        if (prefix == "NIKON") {
            if (NewerNikonForm(info, tiffSource))
                fault = Walk(info, NikonTags3, 18, 9, 0);
            else if (note.compare(0, 5, "Nikon") == 0)
                fault = Walk(info, NikonTags1, 8, p, 0);
            else
                fault = Walk(info, NikonTags3, 0, p - 8, 0);
        } else if (prefix == "OLYMP") {
            fault = Walk(info, OlympusTags, 8, p, 9);
        } else if (prefix == "CASIO") {
            fault = Walk(info, CasioTags, 0, p - 8, 0);
        } else if (prefix == "FUJIF") {
            ByteOrderGuard littleEndian(info, false);
            fault = Walk(info, FujifilmTags, 12, 13, 0);
        } else if (prefix == "CANON") {
            fault = Walk(info, CanonTags, 0, p - 8, 0);
        } else if (prefix == "SEIKO") {
            fault = Walk(info, SeikoTags, 8, p, 0);
        } else if (prefix == "SANYO") {
            fault = Walk(info, SanyoTags, 8, p, 0);
        } else if (prefix == "MINOL") {
            fault = Walk(info, MinoltaTags, 0, p - 8, 0);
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
