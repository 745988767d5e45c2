#include "textEncoding.h"

#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace {

// Length of the UTF-8 sequence that starts with lead, 1 for a stray byte.
size_t Utf8SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Converts with iconv; what cannot be converted becomes "?" (one per character).
std::string Convert(const char* to, const char* from, const std::string& in, bool fromUtf8)
{
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("Zeichensatz nicht verfügbar: ") + from + " -> " + to);
    std::string out;
    out.reserve(in.size() * (fromUtf8 ? 1 : 3));
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buffer[256];
    while (srcLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        const size_t rc = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            // EILSEQ or EINVAL: skip one character and put "?" in its place.
            size_t skip = fromUtf8 ? Utf8SequenceLength(static_cast<unsigned char>(*src)) : 1;
            if (skip > srcLeft)
                skip = srcLeft;
            src += skip;
            srcLeft -= skip;
            out.push_back('?');
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    ::iconv_close(cd);
    return out;
}

} // namespace

std::string Utf8ToWindows1252(const std::string& utf8)
{
    return Convert("WINDOWS-1252", "UTF-8", utf8, true);
}

std::string Windows1252ToUtf8(const std::string& bytes)
{
    return Convert("UTF-8", "WINDOWS-1252", bytes, false);
}
