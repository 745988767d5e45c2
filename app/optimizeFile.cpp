#include "optimizeFile.h"

#include "directoryListing.h"
#include "filePaths.h"
#include "imageInfo.h"
#include "imgData.h"
#include "jpegSegments.h"
#include "jpegTranscode.h"
#include "orientationExif.h"
#include "outputFile.h"
#include "qualityText.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Whether the output name leads to the input file itself (an "_opt" folder that is a
// link back to the input's folder, or a link or second name of the input): deleting
// the output would then delete the input. out is what lstat found at the output name,
// in what stat found at the input's (nullptr when nothing).
bool OutputIsInput(const std::string& outPath, struct stat out, const struct stat* in)
{
    if (S_ISLNK(out.st_mode) && ::stat(outPath.c_str(), &out) != 0)
        return false; // a dangling link leads nowhere
    return in && out.st_dev == in->st_dev && out.st_ino == in->st_ino;
}

// Why a file that did not load is skipped: the system's reason when it cannot even be
// read (as the effective user), else that it is no JPEG file the codec takes.
std::string SkipReason(const std::string& path)
{
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0)
        return LowerFirst(SystemReason(errno));
    return NotJpegReason;
}

// The folder part of a normal path, without its last delimiter ("" for "/a.jpg").
std::string FolderPart(const std::string& normal)
{
    const auto cut = normal.rfind(PathDelimiter);
    return cut == std::string::npos ? std::string() : normal.substr(0, cut);
}

unsigned CodecThreads(const OptimizeOptions& options)
{
    if (options.codecThreads != 0)
        return options.codecThreads;
    return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

// The input's image data transcoded losslessly as the options ask (optimised tables,
// progressive scans), made once per file and put among the segments of whichever
// stream needs it. Nothing, with the reason, when the source cannot be transcoded
// exactly (damaged data, a coding libjpeg does not read).
class LosslessImageData {
public:
    LosslessImageData(std::string_view source, const OptimizeOptions& options) : source_(source), options_(options) {}

    std::optional<std::string> Around(std::string_view segments)
    {
        if (!tried_) {
            tried_ = true;
            try {
                coded_ = TranscodeCoefficients(
                    source_, {.optimizeCoding = options_.optimizeCoding, .progressive = options_.progressive},
                    options_.limits, options_.memoryBudget.get());
            } catch (const TranscodeRefused& e) {
                why_ = e.what();
                damage_ = e.Damage();
            }
        }
        if (!coded_)
            return std::nullopt;
        std::optional<std::string> spliced = SpliceCodedImage(segments, *coded_);
        if (!spliced)
            why_ = "its segments cannot be walked";
        return spliced;
    }
    bool Failed() const { return !why_.empty(); }
    const std::string& Why() const { return why_; }
    // libjpeg's words when the source was refused for damaged data, else empty.
    const std::string& Damage() const { return damage_; }
    std::string Warning() const { return "image data kept as they are, they cannot be optimised losslessly: " + why_; }

private:
    std::string_view source_;
    const OptimizeOptions& options_;
    bool tried_ = false;
    std::optional<std::string> coded_;
    std::string why_;
    std::string damage_;
};

// The input as it stands, less the segments that stripping drops (every APP1, APP13
// and COM before the first SOS), with orientationSegment behind SOI: never larger than
// the input, as that segment only stands in for a dropped EXIF segment. Nothing when
// the input's segments cannot be walked.
std::optional<std::string> InputLessDroppedMetadata(std::string_view input, bool strip,
                                                    const std::string& orientationSegment)
{
    const JpegSegmentWalk walk = WalkJpegSegments(input);
    if (!walk.reachedScan)
        return std::nullopt;
    std::string out(input.substr(0, 2));
    out += orientationSegment;
    for (const JpegSegment& s : walk.segments)
        if (!strip || !IsMetadataMarker(s.marker))
            out.append(input.substr(s.offset, s.size));
    out.append(input.substr(walk.scanOffset));
    return out;
}

} // namespace

std::string OptimizedOutputDirectory(const std::string& path)
{
    return InStyleOf(FolderPart(AbsoluteNormalPath(path)) + "_opt" + PathDelimiter, path);
}

std::string OptimizedOutputPath(const std::string& path, bool useOptDirectory)
{
    const std::string normal = AbsoluteNormalPath(path);
    if (!useOptDirectory)
        return InStyleOf(normal + "_opt.jpg", path);
    const std::string name = normal.substr(normal.rfind(PathDelimiter) + 1);
    return InStyleOf(FolderPart(normal) + "_opt" + PathDelimiter + name, path);
}

void RecompressJpeg(TJPEGImage& image, uint8_t quality, TBandRing& bands, unsigned threads)
{
    image.SetCompressionQuality(quality);
    image.Recompress(bands, threads);
}

std::string OptimizedTreeDirectory(const std::string& topFolder)
{
    // The rule for a file of the folder is the rule for the folder.
    return OptimizedOutputDirectory(WithTrailingDelimiter(topFolder) + "_");
}

std::string MirroredOutputPath(const std::string& root, const std::string& relative)
{
    return WithTrailingDelimiter(root) + relative;
}

namespace {

// Makes the folders that lead to path, where missing, from the outermost in.
void CreateFoldersFor(const std::string& path)
{
    std::vector<std::string> missing;
    for (std::string folder = path.substr(0, path.rfind(PathDelimiter) + 1); !folder.empty();) {
        while (folder.size() > 1 && folder.back() == PathDelimiter)
            folder.pop_back();
        if (DirectoryExists(folder) || folder == "." || folder == std::string(1, PathDelimiter))
            break;
        missing.push_back(folder);
        const auto cut = folder.rfind(PathDelimiter);
        folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it)
        CreateDirectoryIfMissing(*it);
}

OptimizeOutcome Optimize(const std::string& path, const std::string& outputPath, bool mirrored,
                         const OptimizeOptions& options, TBandRing& bands)
{
    OptimizeOutcome outcome;
    outcome.outputPath = outputPath;
    const std::string& out = outcome.outputPath;
    // One look at the input for its identity, size, mode and times, before it is read
    // (reading may set its access time).
    struct stat inStat{};
    const bool inStatKnown = ::stat(path.c_str(), &inStat) == 0;
    struct stat outStat{};
    const bool outputExists = ::lstat(out.c_str(), &outStat) == 0;
    if (outputExists && OutputIsInput(out, outStat, inStatKnown ? &inStat : nullptr))
        throw std::runtime_error("Ausgabedatei \"" + out + "\" ist die Eingabedatei selbst");

    outcome.inputBytes = inStatKnown ? static_cast<uint64_t>(inStat.st_size) : 0;
    TJPEGImage image;
    image.limits = options.limits;
    image.memoryBudget = options.memoryBudget.get();
    image.strict = options.strict;
    image.lowColorDisplay = options.lowColorDisplay;
    // Dropped metadata are never shown: their values need not be rendered (the
    // orientation to keep is taken in every build mode).
    TimgData meta(options.stripMetadata ? BuildStructureOnly : 255);
    const bool inTimes = options.preserveTimes && inStatKnown;
    try {
        image.LoadFromFile(path);
        meta.ReadMetadata(path, image.Data()); // the bytes the codec holds: the file is read once
    } catch (const TLimitExceeded&) {
        throw; // a refusal is said, not skipped
    } catch (const std::exception&) {
        // Skipped: an output of an earlier run no longer belongs to this input.
        if (outputExists && !options.dryRun)
            ::unlink(out.c_str()); // the result is not checked
        outcome.skipReason = SkipReason(path);
        return outcome;
    }

    // What later steps take from the source, before a re-encode replaces its stream.
    std::vector<std::string> icc;
    if (options.keepIcc)
        for (const std::string_view segment : IccProfileSegments(image.Data()))
            icc.emplace_back(segment);
    const int32_t orientation = options.keepOrientation && meta.exifInfo ? ExifOrientation(*meta.exifInfo) : 0;

    bool reencode = options.recompress;
    int32_t quality = 0;
    if (reencode) {
        quality = options.qualityText ? ReadQualityText(*options.qualityText) : options.quality;
        if (options.skipLowerQuality) {
            outcome.sourceQuality = EstimateJpegQuality(image.Data());
            // Without an estimate the re-encode runs, as it would without the option.
            if (outcome.sourceQuality && outcome.sourceQuality->quality <= (quality & 0xFF)) {
                reencode = false;
                outcome.keptForQuality = true;
            }
        }
    }
    const bool lossless = options.optimizeCoding || options.progressive;
    // The input's stream, where a later step needs it: the re-encode replaces the codec's.
    std::string sourceCopy;
    if (reencode && options.neverLarger)
        sourceCopy = image.Data();
    const std::string_view source = reencode ? std::string_view(sourceCopy) : std::string_view(image.Data());
    LosslessImageData losslessData(source, options);
    std::string transcoded;
    std::string_view data = image.Data();
    if (reencode) {
        // With progressive scans asked for, the re-encode writes plain sequential data in
        // one quick pass, and the transcode below puts the new coefficients into the scan
        // script that codes them smallest.
        image.SetOptimizeCoding(options.optimizeCoding && !options.progressive);
        RecompressJpeg(image, static_cast<uint8_t>(quality & 0xFF), bands, CodecThreads(options));
        data = image.Data();
        outcome.imageData = ImageDataKind::Reencoded;
        if (options.progressive) {
            LosslessImageData rescanned(image.Data(), options);
            if (std::optional<std::string> t = rescanned.Around(image.Data())) {
                transcoded = std::move(*t);
                data = transcoded;
            } else {
                outcome.fallbacks.push_back("the new image data stay sequential, no progressive scans: " +
                                           rescanned.Why());
            }
        }
    } else {
        if (options.strict)
            image.Check(bands); // the stream is copied, but only once it decodes without a warning
        if (lossless) {
            if (std::optional<std::string> t = losslessData.Around(source)) {
                transcoded = std::move(*t);
                data = transcoded;
                outcome.imageData = ImageDataKind::Lossless;
            }
        }
    }
    outcome.warnings = image.Warnings();

    if (options.stripMetadata) {
        if (meta.ExifPresent()) {
            meta.exifInfo = std::make_unique<TImageInfo>(&meta, 255);
            meta.exifSection = nullptr;
            meta.headerSection = nullptr;
        }
        meta.iptcSection = nullptr;
        meta.commentSection = nullptr;
    }
    // Outlives the write: the container links it as its EXIF section.
    tSection orientationSection;
    if (options.stripMetadata && orientation > 1) {
        orientationSection = OrientationOnlyExifSection(static_cast<uint16_t>(orientation));
        meta.exifSection = &orientationSection;
        meta.headerSection = nullptr;
    }
    if (options.writeComment)
        meta.StoreComment(options.commentText);
    meta.iccSegments = std::move(icc);

    // The codec image's size: every form of the image data has the same.
    const auto writeTo = [&](std::string_view imageData, const TByteSink& sink) {
        meta.WriteJpeg(CodecStream{imageData, image.Width(), image.Height()}, sink, /*adjustSize=*/true,
                       /*dropCodecMetadata=*/options.stripMetadata);
    };
    // With neverLarger the whole output is made in memory first, to be weighed.
    std::string output;
    if (options.neverLarger) {
        const auto render = [&](std::string_view imageData) {
            std::string bytes;
            writeTo(imageData, [&bytes](std::string_view piece) { bytes += piece; });
            return bytes;
        };
        output = render(data);
        const auto consider = [&](std::string candidate, ImageDataKind kind, bool plainInput) {
            if (candidate.size() < output.size()) {
                output = std::move(candidate);
                outcome.imageData = kind;
                outcome.keptForSize = true;
                outcome.keptInput = plainInput;
            }
        };
        if (output.size() > outcome.inputBytes) {
            // The input's own image data instead, losslessly optimised when asked for,
            // with the metadata edits; the smallest of what there is.
            if (outcome.imageData != ImageDataKind::Source)
                consider(render(source), ImageDataKind::Source, false);
            if (lossless && outcome.imageData != ImageDataKind::Lossless)
                if (std::optional<std::string> t = losslessData.Around(source))
                    consider(render(*t), ImageDataKind::Lossless, false);
        }
        if (output.size() > outcome.inputBytes) {
            // The edits themselves add bytes (a comment, a JFIF header, a segment that
            // the writer's rules copy twice): the input as it stands instead, less the
            // metadata that are dropped. That is never larger.
            const std::string orientationSegment = orientation > 1 && options.stripMetadata
                                                       ? "\xFF\xE1" + orientationSection.content
                                                       : std::string();
            if (std::optional<std::string> plain =
                    InputLessDroppedMetadata(source, options.stripMetadata, orientationSegment)) {
                consider(*plain, ImageDataKind::Source, true);
                if (lossless)
                    if (std::optional<std::string> t = losslessData.Around(*plain))
                        consider(std::move(*t), ImageDataKind::Lossless, true);
            }
        }
    }
    if (lossless && outcome.imageData == ImageDataKind::Source && losslessData.Failed())
        outcome.fallbacks.push_back(losslessData.Warning());
    // Damage that the transcode met is said like the decode's.
    const std::string& damage = losslessData.Damage();
    if (!damage.empty() && std::find(outcome.warnings.begin(), outcome.warnings.end(), damage) == outcome.warnings.end())
        outcome.warnings.push_back(damage);

    if (options.dryRun) {
        // What the output would hold, counted instead of written.
        if (options.neverLarger)
            outcome.outputBytes = output.size();
        else
            writeTo(data, [&outcome](std::string_view bytes) { outcome.outputBytes += bytes.size(); });
    } else {
        // The folders are made only now that something goes into them.
        if (mirrored)
            CreateFoldersFor(out);
        else if (options.useOptDirectory)
            CreateDirectoryIfMissing(OptimizedOutputDirectory(path));
        // The output is never more open than its input; an existing output is replaced
        // only by a complete new one.
        TOutputFile file(out, PermissionBits(inStatKnown ? &inStat : nullptr), options.syncOutput);
        if (options.neverLarger)
            file.Write(output);
        else
            writeTo(data, [&file](std::string_view bytes) { file.Write(bytes); });
        const struct timespec times[2] = {inStat.st_atim, inStat.st_mtim};
        file.Commit(inTimes ? times : nullptr);
        outcome.outputBytes = file.BytesWritten();
    }
    outcome.result = OptimizeResult::Written;
    return outcome;
}

} // namespace

OptimizeOutcome OptimizeFile(const std::string& path, const OptimizeOptions& options, TBandRing& bands)
{
    return Optimize(path, OptimizedOutputPath(path, options.useOptDirectory), false, options, bands);
}

OptimizeOutcome OptimizeFileTo(const std::string& path, const std::string& outputPath, const OptimizeOptions& options,
                               TBandRing& bands)
{
    return Optimize(path, outputPath, true, options, bands);
}

OptimizeOptions WithBestSettings(OptimizeOptions base)
{
    base.optimizeCoding = true;
    base.progressive = true;
    base.neverLarger = true;
    base.skipLowerQuality = true;
    base.keepOrientation = true;
    base.keepIcc = true;
    base.preserveTimes = true;
    return base;
}
