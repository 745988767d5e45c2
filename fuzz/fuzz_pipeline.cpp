// The whole per-file pipeline with re-encode and write.
#include "fuzzFile.h"
#include "jpegImage.h"
#include "optimizeFile.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The options come from the bytes themselves, so every input maps to one run.
    unsigned pick = 0;
    for (size_t i = 0; i < size; i += 97)
        pick += data[i];
    const std::string path = fuzzsupport::WriteInput("input.jpg", data, size);
    OptimizeOptions options;
    options.useOptDirectory = false;
    options.recompress = (pick & 1) == 0;
    options.stripMetadata = (pick & 2) != 0;
    options.writeComment = (pick & 4) != 0;
    options.quality = static_cast<int32_t>(pick >> 3) & 0x1FF;
    options.commentText = "fuzz";
    // Huge declared frames are refused by the same check at any limit; a low one keeps
    // each run fast enough to explore.
    options.limits.maxPixels = 4u << 20;
    TBandRing bands;
    try {
        OptimizeFile(path, options, bands);
    } catch (const std::exception&) {
        // A failure raised as a failure is a correct outcome (a libjpeg error, say).
    }
    return 0;
}
