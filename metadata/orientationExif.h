// The picture's orientation (EXIF tag 0x0112 of the primary directory), read from a
// parsed EXIF segment and written into an EXIF segment of its own that holds
// nothing else, for outputs that drop the rest of the metadata.
#pragma once

#include "imgData.h"

#include <cstdint>

class TImageInfo;

// The orientation of the parsed EXIF (1 to 8), or 0 when it has none or a value
// outside that range.
int32_t ExifOrientation(const TImageInfo& info);

// An APP1 "Exif" section whose TIFF structure (big-endian) holds one directory with
// one entry: the orientation, a SHORT.
tSection OrientationOnlyExifSection(uint16_t orientation);
