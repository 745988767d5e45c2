#include "terminalText.h"

#include "textEncoding.h"

#include <cstdio>

namespace {

// The length of the printable character at text[i], 0 when the byte there must be
// escaped: a control character (C0, DEL, C1) or a byte that starts no UTF-8 sequence.
size_t PrintableAt(std::string_view text, size_t i)
{
    const size_t n = Utf8SequenceAt(text, i);
    const auto lead = static_cast<unsigned char>(text[i]);
    if (n == 1 && (lead < 0x20 || lead == 0x7F))
        return 0;
    if (n == 2 && lead == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0)
        return 0; // U+0080 to U+009F
    return n;
}

void AppendEscape(std::string& out, unsigned char byte)
{
    switch (byte) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\v': out += "\\v"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", byte);
        out += octal;
    }
    }
}

} // namespace

std::string NameForTerminal(std::string_view name)
{
    bool plain = true;
    for (size_t i = 0; i < name.size() && plain;) {
        const size_t n = PrintableAt(name, i);
        plain = n > 0;
        i += n;
    }
    if (plain)
        return std::string(name);
    // Runs of printable characters in '...', runs of the others in $'...'.
    std::string out;
    for (size_t i = 0; i < name.size();) {
        if (PrintableAt(name, i) > 0) {
            out += '\'';
            for (size_t n; i < name.size() && (n = PrintableAt(name, i)) > 0; i += n) {
                if (name[i] == '\'')
                    out += "'\\''";
                else
                    out.append(name.substr(i, n));
            }
            out += '\'';
        } else {
            out += "$'";
            for (; i < name.size() && PrintableAt(name, i) == 0; ++i)
                AppendEscape(out, static_cast<unsigned char>(name[i]));
            out += '\'';
        }
    }
    return out;
}

std::string TextForTerminal(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const size_t n = PrintableAt(text, i);
        if (n == 0) {
            out += '?';
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    return out;
}
