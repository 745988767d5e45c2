// tEndInd: a byte buffer with the 16/32-bit reads and the 32-bit write of TIFF
// data in either byte order. Positions are 1-based (position 1 is the first byte).
#pragma once

#include <cstdint>
#include <string>

class tEndInd {
public:
    // True for "MM" (most significant byte first), false for "II".
    bool bigEndian = false;
    // The bytes Read16/Read32 read from. Byte strings are std::string: they may hold zeros.
    std::string readBuffer;

    virtual ~tEndInd() = default;

    void SetBuffer(const std::string& s) { readBuffer = s; }
    std::string GetBuffer() const { return readBuffer; }

    // Bytes that lie outside readBuffer read as 0: nothing is ever read outside it.
    uint16_t Read16(int64_t pos) const;
    int32_t Read32(int64_t pos) const;
    // Stores value at pos..pos+3 of target in this object's byte order. Bytes that
    // would fall outside target are not written.
    void Write32(std::string& target, int32_t value, int64_t pos) const;

    // True when the n bytes at pos all lie inside readBuffer.
    bool InBuffer(int64_t pos, int64_t n) const
    {
        return pos >= 1 && n >= 0 && pos - 1 + n <= static_cast<int64_t>(readBuffer.size());
    }

protected:
    uint8_t ByteAt(int64_t pos) const
    {
        return InBuffer(pos, 1) ? static_cast<uint8_t>(readBuffer[static_cast<size_t>(pos - 1)]) : 0;
    }
};
