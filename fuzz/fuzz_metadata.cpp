// The container's read of a JPEG and of a TIFF byte string, with the full parse:
// section scan, EXIF walk, tables, maker notes, and the IPTC records of the APP13.
#include "exifCore.h"
#include "fuzzFile.h"
#include "iptcCore.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // TIFF data start with their byte-order mark; everything else goes the JPEG way.
    const bool tiff = size >= 2 && ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'));
    const std::string path = fuzzsupport::WriteInput(tiff ? "input.tif" : "input.jpg", data, size);
    TimgData meta(255);
    meta.ParseFile(path);
    if (meta.exifInfo) {
        // The look-ups and edits a caller may run on what was read.
        meta.exifInfo->GetTagText("Make");
        meta.exifInfo->NumericValueOf("ExposureTime");
        // A size other than the recorded one, so that the patch writes.
        meta.exifInfo->PatchImageSize(meta.exifInfo->imageHeight ^ 1, meta.exifInfo->imageWidth ^ 1);
        if (meta.ThumbnailPresent())
            meta.exifInfo->CutAtThumbnail();
    }
    return 0;
}
