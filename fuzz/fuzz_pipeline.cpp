// The whole per-file pipeline: load, re-encode, metadata, comment and write. The first
// bytes of an input choose the options; the rest is the file.
#include "fuzzSupport.h"
#include "jpegImage.h"
#include "optimizeFile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

namespace {

// Every input begins with this many option bytes; scripts/fuzz.sh and the regression
// test put them in front of the corpus files they use as seeds.
constexpr size_t OptionBytes = 4;
// Huge declared frames are refused by the same check at any limit; a low one keeps
// each run fast enough to explore.
constexpr uint64_t PixelLimit = 4u << 20;

OptimizeOptions OptionsFrom(const uint8_t* data, size_t size)
{
    FuzzedDataProvider fdp(data, size);
    OptimizeOptions options;
    options.useOptDirectory = false;
    const uint8_t flags = fdp.ConsumeIntegral<uint8_t>();
    options.recompress = (flags & 1) != 0;
    options.stripMetadata = (flags & 2) != 0;
    options.writeComment = (flags & 4) != 0;
    static const std::string comments[] = {"", "fuzz", "\xA9 2016 Mein Copyright", std::string(70000, 'c')};
    options.commentText = comments[(flags >> 3) & 3];
    // Qualities outside 1 .. 100 too: the type takes them modulo 256.
    options.quality = fdp.ConsumeIntegralInRange<int32_t>(-300, 300);
    options.limits.maxPixels = PixelLimit;
    return options;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t head = std::min(size, OptionBytes);
    const OptimizeOptions options = OptionsFrom(data, head);
    const std::string input(reinterpret_cast<const char*>(data) + head, size - head);
    const std::string path = fuzzsupport::WriteInput("input.jpg", data + head, size - head);
    const std::string out = OptimizedOutputPath(path, false);

    TBandRing bands;
    OptimizeOutcome outcome;
    try {
        outcome = OptimizeFile(path, options, bands);
    } catch (const std::exception&) {
        // A failure raised as a failure is a correct outcome (a libjpeg error, say).
    }
    fuzzsupport::Check(fuzzsupport::ReadFile(path) == input, "the input file keeps its bytes");

    if (outcome.Status() == OutcomeStatus::Written) {
        fuzzsupport::Check(outcome.outputPath == out, "the output lies under the _opt name");
        const std::string written = fuzzsupport::ReadFile(out);
        int w = 0, h = 0, inW = 0, inH = 0;
        const fuzzsupport::Decode got = fuzzsupport::DecodeJpeg(written, PixelLimit, w, h);
        if (options.recompress) {
            // A fresh stream of the input's size.
            fuzzsupport::Check(got == fuzzsupport::Decode::Ok, "a re-encoded output decodes");
            fuzzsupport::DecodeJpeg(input, 0, inW, inH); // the header only
            fuzzsupport::Check(w == inW && h == inH, "a re-encoded output keeps the input's size");
        } else if (got == fuzzsupport::Decode::Failed) {
            // The copied stream: it may fail only where the input's own stream fails.
            fuzzsupport::Check(fuzzsupport::DecodeJpeg(input, PixelLimit, inW, inH) != fuzzsupport::Decode::Ok,
                               "a copied stream that decoded still decodes");
        }
    }
    std::remove(out.c_str());
    return 0;
}
