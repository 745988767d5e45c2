// Byte fixtures for IPTC tests: IIM datasets, APP13 contents and small JPEG files.
#pragma once

#include <string>

namespace testsupport {

// One IIM dataset: 0x1C, record, dataset, 16-bit big-endian length, data.
std::string IptcDataset(int record, int dataset, const std::string& data);

// Prepends the two length bytes of a segment content (they count themselves).
std::string WithSegmentLength(const std::string& body);

// An APP13 content as image editors write it: two length bytes, "Photoshop 3.0",
// one image resource 0x0404 holding iptcBlock, nothing after it.
std::string App13Content(const std::string& iptcBlock);

// A small JPEG: SOI, an APP0 when withApp0, an APP13 with app13Content when it
// is given, a COM "note", and an SOS with a few bytes of scan data and EOI.
std::string JpegWithApp13(const std::string* app13Content, bool withApp0 = false);

} // namespace testsupport
