// TImageInfo: the number and text conversions of tag values.
#include "imageInfo.h"

#include <cstring>

int32_t TImageInfo::BytesToInt(const std::string& bytes) const
{
    // Unsigned arithmetic wraps: what remains are the low 32 bits, which only the last
    // four bytes taken can reach, so a long value costs no more than a short one.
    uint32_t acc = 0;
    const size_t n = bytes.size();
    for (size_t i = n > 4 ? n - 4 : 0; i < n; ++i) {
        const size_t at = bigEndian ? i : n - 1 - i;
        acc = acc * 256u + static_cast<uint8_t>(bytes[at]);
    }
    return static_cast<int32_t>(acc);
}

double TImageInfo::NumericValue(const std::string& raw, int type) const
{
    switch (type) {
    case 1: // BYTE
    case 3: // SHORT
    case 4: // LONG
    case 6: // SBYTE
    case 8: // SSHORT
    case 9: // SLONG
        return BytesToInt(raw);
    case 5:    // RATIONAL
    case 10: { // SRATIONAL
        const int32_t numerator = BytesToInt(raw.substr(0, 4));
        const int32_t denominator = BytesToInt(raw.size() > 4 ? raw.substr(4, 4) : std::string());
        if (denominator == 0)
            return 0;
        return static_cast<double>(numerator) / denominator;
    }
    case 11: { // FLOAT: the IEEE value of the first component
        if (raw.size() < 4)
            return 0;
        const auto bits = static_cast<uint32_t>(BytesToInt(raw.substr(0, 4)));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    case 12: { // DOUBLE: the IEEE value of the first component
        if (raw.size() < 8)
            return 0;
        const auto first = static_cast<uint32_t>(BytesToInt(raw.substr(0, 4)));
        const auto second = static_cast<uint32_t>(BytesToInt(raw.substr(4, 4)));
        // The more significant half comes first in "MM" data, second in "II" data.
        const uint64_t bits = bigEndian ? (uint64_t{first} << 32) | second : (uint64_t{second} << 32) | first;
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    default: // 0, ASCII, UNDEFINED, unknown codes
        return 0;
    }
}

std::string TImageInfo::PrintableText(const std::string& text)
{
    std::string out = text.substr(0, 50);
    for (char& c : out)
        if (static_cast<uint8_t>(c) < 32)
            c = '.';
    return out;
}

std::string TImageInfo::HexPreview(const std::string& bytes)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    std::string out;
    const size_t n = bytes.size() < 16 ? bytes.size() : 16;
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        out += Digits[b >> 4];
        out += Digits[b & 15];
        out += ' ';
    }
    if (bytes.size() > 16)
        out += "...";
    return out;
}
