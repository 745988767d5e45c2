#include "textEncoding.h"

#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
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

bool IsUtf8Name(const std::string& charset)
{
    return charset == "UTF-8" || charset == "utf-8" || charset == "UTF8" || charset == "utf8";
}

// Converts text; on a character that cannot be converted, either gives up (exact)
// or puts "?" in its place and goes on.
std::optional<std::string> ConvertWith(iconv_t cd, const std::string& in, bool exact, bool fromUtf8)
{
    std::string out;
    out.reserve(in.size() * 2);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buffer[256];
    for (;;) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        // A last call with no input flushes a stateful encoder's closing sequence.
        const size_t rc = srcLeft > 0 ? ::iconv(cd, &src, &srcLeft, &dst, &dstLeft)
                                      : ::iconv(cd, nullptr, nullptr, &dst, &dstLeft);
        const int error = errno;
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (rc != static_cast<size_t>(-1)) {
            if (srcLeft == 0 && dst == buffer)
                break;
            continue;
        }
        if (error == E2BIG)
            continue;
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (exact)
            return std::nullopt;
        // EILSEQ or EINVAL: skip one character and put "?" in its place.
        size_t skip = fromUtf8 ? Utf8SequenceLength(static_cast<unsigned char>(*src)) : 1;
        if (skip > srcLeft)
            skip = srcLeft;
        src += skip;
        srcLeft -= skip;
        out.push_back('?');
    }
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return out;
}

} // namespace

size_t Utf8SequenceAt(std::string_view s, size_t i)
{
    const auto byte = [&](size_t k) { return k < s.size() ? static_cast<uint8_t>(s[k]) : 0; };
    const auto cont = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
    const uint8_t b = byte(i);
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return cont(i + 1) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        const uint8_t c = byte(i + 1);
        const bool second = b == 0xE0 ? (c >= 0xA0 && c <= 0xBF) : b == 0xED ? (c >= 0x80 && c <= 0x9F) : cont(i + 1);
        return second && cont(i + 2) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        const uint8_t c = byte(i + 1);
        const bool second = b == 0xF0 ? (c >= 0x90 && c <= 0xBF) : b == 0xF4 ? (c >= 0x80 && c <= 0x8F) : cont(i + 1);
        return second && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    return 0;
}

TextConverter::TextConverter(const std::string& to, const std::string& from)
    : cd_(::iconv_open(to.c_str(), from.c_str())), fromUtf8_(IsUtf8Name(from))
{
    if (cd_ == reinterpret_cast<void*>(static_cast<intptr_t>(-1)))
        throw TConversionUnavailable(from, to);
}

TextConverter::~TextConverter() { ::iconv_close(static_cast<iconv_t>(cd_)); }

std::optional<std::string> TextConverter::Exact(const std::string& text)
{
    return ConvertWith(static_cast<iconv_t>(cd_), text, true, fromUtf8_);
}

std::string TextConverter::Lossy(const std::string& text)
{
    return *ConvertWith(static_cast<iconv_t>(cd_), text, false, fromUtf8_);
}

std::string Utf8ToWindows1252(const std::string& utf8)
{
    return TextConverter("WINDOWS-1252", "UTF-8").Lossy(utf8);
}

std::string Windows1252ToUtf8(const std::string& bytes)
{
    return TextConverter("UTF-8", "WINDOWS-1252").Lossy(bytes);
}

std::string LocaleCharset()
{
    // The environment's locale, read without changing the process's own.
    locale_t locale = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        return "UTF-8"; // a locale that is not installed: as if none was chosen
    const std::string charset = ::nl_langinfo_l(CODESET, locale);
    ::freelocale(locale);
    return charset == "ANSI_X3.4-1968" || charset.empty() ? "UTF-8" : charset;
}

std::optional<std::string> TypedTextToWindows1252(const std::string& text, const std::string& charset)
{
    // First the text as it was typed, whole and valid; only then what Windows-1252
    // can hold of it.
    const std::optional<std::string> utf8 = TextConverter("UTF-8", charset).Exact(text);
    if (!utf8)
        return std::nullopt;
    return Utf8ToWindows1252(*utf8);
}

std::string StoredTextToUtf8(const std::string& bytes, TextConverter& fromWindows1252)
{
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        const size_t n = Utf8SequenceAt(bytes, i);
        if (n > 0) {
            out.append(bytes, i, n);
            i += n;
        } else {
            out += fromWindows1252.Lossy(bytes.substr(i, 1));
            i += 1;
        }
    }
    return out;
}
