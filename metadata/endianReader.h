// tEndInd: a byte buffer with the 16/32-bit reads and the 32-bit write of TIFF
// data in either byte order. Offsets count from 0.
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
    uint16_t Read16(int64_t offset) const;
    int32_t Read32(int64_t offset) const;
    // Stores value at offset .. offset + 3 of target in this object's byte order. Bytes
    // that would fall outside target are not written.
    void Write32(std::string& target, int32_t value, int64_t offset) const;

    // True when the n bytes from offset on all lie inside readBuffer.
    bool InBuffer(int64_t offset, int64_t n) const
    {
        const auto size = static_cast<int64_t>(readBuffer.size());
        return offset >= 0 && n >= 0 && offset <= size && n <= size - offset;
    }

protected:
    uint8_t ByteAt(int64_t offset) const
    {
        return InBuffer(offset, 1) ? static_cast<uint8_t>(readBuffer[static_cast<size_t>(offset)]) : 0;
    }
};
