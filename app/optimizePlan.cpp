#include "optimizePlan.h"

#include <algorithm>

Plan DecidePlan(const OptimizeOptions& options, const SourceFacts& facts)
{
    Plan plan;
    const bool lossless = options.optimizeCoding || options.progressive;
    if (options.recompress) {
        plan.quality = static_cast<uint8_t>(options.quality & 0xFF);
        // Without an estimate the re-encode runs, as it would without the option.
        plan.keptForQuality = options.skipLowerQuality && facts.quality && facts.quality->quality <= plan.quality;
    }
    if (options.recompress && !plan.keptForQuality) {
        plan.imageStep = ImageStep::Reencode;
        plan.optimizeCodingInEncode = options.optimizeCoding && !options.progressive;
        plan.rescanProgressive = options.progressive;
    } else {
        plan.imageStep = lossless ? ImageStep::Transcode : ImageStep::Copy;
        plan.checkDecode = options.strict; // the stream is copied, but only once it decodes without a warning
    }
    if (facts.components == 4 && (plan.imageStep == ImageStep::Reencode || plan.checkDecode))
        throw TFileFailure(OutcomeCode::Cmyk, "CMYK-JPEG wird nicht unterstützt");
    // Copied data are the input's own: no saving to weigh.
    if (plan.imageStep != ImageStep::Copy)
        plan.minSavingPercent = options.minSavingPercent;
    plan.neverLarger = options.neverLarger;
    if (options.targetSize && options.recompress) {
        plan.targetBytes = options.targetSize->BytesFor(facts.bytes);
        // A re-encode above the source's own quality adds nothing to it.
        plan.highestQuality = plan.keptForQuality ? static_cast<uint8_t>(std::min<int>(plan.quality, facts.quality->quality))
                                                  : plan.quality;
        // Never larger than an input that fits: then the output as planned fits too.
        const bool fitsAsPlanned = options.neverLarger && plan.targetBytes >= facts.bytes;
        plan.searchQuality = plan.imageStep == ImageStep::Reencode && !fitsAsPlanned;
    }
    plan.weighCandidates = options.neverLarger || plan.minSavingPercent > 0 || plan.targetBytes > 0;
    plan.losslessCandidates = options.neverLarger && lossless;

    plan.dropMetadata = options.stripMetadata;
    if (options.stripMetadata && options.keepOrientation && facts.orientation > 1)
        plan.orientationOnlyExif = facts.orientation;
    plan.writeComment = options.writeComment;
    plan.stripIcc = options.stripIcc;
    return plan;
}

TCodecWork CodecWorkOf(const OptimizeOptions& o)
{
    const bool lossless = o.optimizeCoding || o.progressive;
    // skipLowerQuality may leave the re-encode out: then the input is transcoded or checked.
    const bool maySkipReencode = !o.recompress || o.skipLowerQuality;
    const bool weigh = o.neverLarger || o.minSavingPercent > 0 || o.targetSize.has_value(); // as DecidePlan weighs candidates
    return {
        .reencode = o.recompress,
        .newStreamNotLarger = o.skipLowerQuality,
        .wholePictureEncode = o.optimizeCoding && !o.progressive,
        .sequentialEncode = o.progressive,
        .rescan = o.recompress && o.progressive,
        .transcodeSource = lossless && (maySkipReencode || o.neverLarger),
        .check = o.strict && maySkipReencode,
        .keepSource = o.recompress && weigh,
        .weigh = weigh,
        .keepSampling = o.keepSampling,
    };
}
