#include "tagEntry.h"

namespace {
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}

bool SameTextAscii(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(a[i]) != LowerAscii(b[i]))
            return false;
    return true;
}

std::string SplitCapitals(std::string_view name)
{
    if (name.empty())
        return {};
    std::string out(1, name[0]);
    bool afterCapital = true;
    for (size_t i = 1; i < name.size(); ++i) {
        const char c = name[i];
        if (c >= 'A' && c <= 'Z') {
            if (!afterCapital)
                out += ' ';
            afterCapital = true;
        } else {
            afterCapital = false;
        }
        out += c;
    }
    return out;
}

std::string CaptionOf(const TTagRow& row)
{
    return row.caption.empty() ? SplitCapitals(row.tagName) : std::string(row.caption);
}

TTagEntry EntryOf(const TTagRow& row)
{
    TTagEntry entry;
    entry.tagId = row.tagId;
    entry.recordNumber = row.recordNumber;
    entry.tagName = row.tagName;
    entry.caption = CaptionOf(row);
    entry.valueCodes = row.valueCodes;
    entry.formatText = row.formatText;
    entry.renderProc = row.renderProc;
    entry.rawLength = row.rawLength;
    return entry;
}
