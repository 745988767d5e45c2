#include "endianReader.h"

uint16_t tEndInd::Read16(int64_t offset) const
{
    const unsigned a = ByteAt(offset), b = ByteAt(offset + 1);
    return static_cast<uint16_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
}

int32_t tEndInd::Read32(int64_t offset) const
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t byte = ByteAt(bigEndian ? offset + i : offset + 3 - i);
        v = (v << 8) | byte;
    }
    return static_cast<int32_t>(v);
}

void tEndInd::Write32(std::string& target, int32_t value, int64_t offset) const
{
    const auto v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        const int64_t at = offset + i;
        if (at >= 0 && at < static_cast<int64_t>(target.size()))
            target[static_cast<size_t>(at)] = static_cast<char>((v >> shift) & 0xFF);
    }
}
