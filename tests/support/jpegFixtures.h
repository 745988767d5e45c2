// Small JPEG byte fixtures built in code.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace fixtures {

// FF, marker, the 16-bit length (payload + 2), payload.
std::string Segment(uint8_t marker, const std::string& payload);
// A segment of the given marker whose payload is n filler bytes.
std::string FillerSegment(uint8_t marker, size_t n);

// A minimal EXIF APP1 segment: "Exif\0\0", a TIFF header of the given byte order and
// an empty first directory.
std::string MinimalExifSegment(bool bigEndian = false);

// A real, decodable JPEG stream of w x h pixels (a colour gradient), as libjpeg
// writes it: SOI, APP0 JFIF, tables, frame, scan, EOI.
std::string EncodedJpeg(int w = 16, int h = 16);

// stream with its own leading APP0 (if any) replaced by the given segments, in order.
std::string WithLeadingSegments(const std::string& encoded, std::initializer_list<std::string> segments);

} // namespace fixtures

namespace testsupport {

// A colour JPEG of width x height with a busy pattern; shade makes files differ.
std::string MakeJpeg(int32_t width, int32_t height, uint8_t shade);

// jpeg with its quantisation tables taken out: the header still reads, the decode
// fails with a libjpeg error.
std::string WithoutQuantTables(const std::string& jpeg);

} // namespace testsupport
