#include "iptcRows.h"

#include "imgData.h"
#include "iptcCore.h"
#include "textEncoding.h"

#include <memory>

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& s)
{
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(s[i]);
        size_t len = 0;
        unsigned cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
            cp = b & 0x1Fu;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            cp = b & 0x0Fu;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            cp = b & 0x07u;
        } else {
            return false;
        }
        if (n - i < len)
            return false;
        for (size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0u) != 0x80u)
                return false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    return true;
}

} // namespace

std::vector<IptcRow> IptcRowsOf(TimgData& data)
{
    std::vector<IptcRow> rows;
    if (!data.iptcSection)
        return rows;
    if (!data.iptcInfo)
        data.iptcInfo = std::make_unique<TIPTCdata>(&data);
    TIPTCdata& list = *data.iptcInfo;
    list.ParseContent(data.iptcSection->content);
    for (int32_t i = 0; i < list.RecordCount(); ++i) {
        const TTagEntry e = list.RecordAt(i);
        rows.push_back({e.recordNumber, e.tagId, e.tagName, e.caption, e.valueText});
    }
    return rows;
}

std::string IptcTextForDisplay(const std::string& bytes)
{
    return IsValidUtf8(bytes) ? bytes : Windows1252ToUtf8(bytes);
}
