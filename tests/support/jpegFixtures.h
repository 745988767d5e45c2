// Small JPEG files made on the spot, for tests that need files of their own.
#pragma once

#include <cstdint>
#include <string>

namespace testsupport {

// A colour JPEG of width x height with a busy pattern; shade makes files differ.
std::string MakeJpeg(int32_t width, int32_t height, uint8_t shade);

// jpeg with its quantisation tables taken out: the header still reads, the decode
// fails with a libjpeg error.
std::string WithoutQuantTables(const std::string& jpeg);

} // namespace testsupport
