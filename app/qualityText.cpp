#include "qualityText.h"

#include <stdexcept>

std::optional<int32_t> ParseIntegerText(const std::string& text)
{
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i < text.size() && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i >= text.size())
        return std::nullopt;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    if (base == 16) // hexadecimal texts give the 32-bit pattern they spell
        return static_cast<int32_t>(static_cast<uint32_t>(negative ? 0u - static_cast<uint32_t>(value)
                                                                   : static_cast<uint32_t>(value)));
    if (negative ? value > 0x80000000ull : value > 0x7FFFFFFFull)
        return std::nullopt;
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value));
}

int32_t ReadQualityText(const std::string& text)
{
    const auto value = ParseIntegerText(text);
    if (!value)
        throw std::runtime_error("'" + text + "' ist kein gültiger Integerwert");
    return *value;
}

std::string CorrectedQualityText(const std::string& text)
{
    const auto value = ParseIntegerText(text);
    if (!value)
        return "86";
    if (*value < 1)
        return "1";
    if (*value > 100)
        return "100";
    return text;
}
