// The output file: SOI, the kept header segments, then the codec stream behind
// its own leading segments.
#include "imageInfo.h"
#include "imgData.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

void AppendSection(std::string& out, const tSection& s)
{
    out.push_back('\xFF');
    out.push_back(static_cast<char>(s.marker & 0xFF));
    out += s.content;
}

std::string TempNameBeside(const std::string& path)
{
    static std::atomic<unsigned> counter{0};
    return path + ".~varnotte-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

[[noreturn]] void RaiseFileError(const char* what, const std::string& path, int err)
{
    char reason[256]; // strerror_r: files are written on several threads at once
    throw std::runtime_error(std::string("Datei \"") + path + "\" " + what + ". " +
                             strerror_r(err, reason, sizeof reason));
}

// Writes bytes to a temporary file beside path and renames it into place, so that
// a failure never leaves a cut-off file under the output name.
void WriteFileAtomically(const std::string& path, const std::string& head, std::string_view tail)
{
    const std::string temp = TempNameBeside(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        RaiseFileError("kann nicht erstellt werden", path, errno);
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        RaiseFileError("kann nicht geschrieben werden", path, err);
    };
    for (std::string_view part : {std::string_view(head), tail}) {
        while (!part.empty()) {
            const ssize_t n = ::write(fd, part.data(), part.size());
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
            }
            part.remove_prefix(static_cast<size_t>(n));
        }
    }
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        RaiseFileError("kann nicht geschrieben werden", path, err);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        RaiseFileError("kann nicht erstellt werden", path, err);
    }
}

} // namespace

void TimgData::StoreComment(const std::string& text)
{
    if (!commentSection) {
        sectionCount += 1;
        commentSection = &Slot(sectionCount);
    }
    // The length field holds 16 bits; a longer text keeps only its low bits there, as
    // the field cannot say more (callers limit comments to 65533 bytes).
    const size_t n = text.size() + 2;
    commentSection->marker = 0xFE;
    commentSection->length = static_cast<int32_t>(n);
    commentSection->content.clear();
    commentSection->content.reserve(n);
    commentSection->content.push_back(static_cast<char>((n >> 8) & 0xFF));
    commentSection->content.push_back(static_cast<char>(n & 0xFF));
    commentSection->content += text;
}

void TimgData::WriteHeaderSections(std::string& out) const
{
    out += "\xFF\xD8";
    if (exifSection)
        AppendSection(out, *exifSection);
    else if (headerSection)
        AppendSection(out, *headerSection);
    else
        out += BuiltInJfifSegment;
    if (iptcSection)
        AppendSection(out, *iptcSection);
    if (commentSection)
        AppendSection(out, *commentSection);
}

size_t CodecDataStart(std::string_view codec)
{
    static constexpr unsigned char sequence[] = {0xE0, 0xE2, 0xE1, 0xED, 0xFE, 0xE1, 0xE2, 0xEE};
    size_t p = 2;
    for (const unsigned char c : sequence) {
        // A segment needs its marker bytes and length field; less than that never matches.
        if (p > codec.size() || codec.size() - p < 4)
            break;
        const auto b = [&](size_t i) { return static_cast<unsigned char>(codec[p + i]); };
        if (b(1) == c)
            p += 256u * b(2) + b(3) + 2;
    }
    return p;
}

void TimgData::WriteJpegFile(const CodecStream& image, const std::string& path, bool adjustSize)
{
    if (adjustSize && exifInfo)
        exifInfo->PatchImageSize(image.height, image.width);
    std::string head;
    WriteHeaderSections(head);
    const size_t p = CodecDataStart(image.data);
    const std::string_view tail = p < image.data.size() ? image.data.substr(p) : std::string_view();
    WriteFileAtomically(path, head, tail);
}
