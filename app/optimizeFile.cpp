#include "optimizeFile.h"

#include "imageInfo.h"
#include "imgData.h"
#include "jpegSegments.h"
#include "jpegTranscode.h"
#include "orientationExif.h"
#include "qualityText.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
constexpr char PathDelimiter = '/';

// Whether the output name leads to the input file itself (an "_opt" folder that is a
// link back to the input's folder, or a link or second name of the input): deleting
// the output would then delete the input. out is what lstat found at the output name.
bool OutputIsInput(const std::string& outPath, struct stat out, const std::string& inPath)
{
    if (S_ISLNK(out.st_mode) && ::stat(outPath.c_str(), &out) != 0)
        return false; // a dangling link leads nowhere
    struct stat in{};
    return ::stat(inPath.c_str(), &in) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino;
}

uint64_t FileBytes(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

unsigned CodecThreads(const OptimizeOptions& options)
{
    if (options.codecThreads != 0)
        return options.codecThreads;
    return std::thread::hardware_concurrency() >= 2 ? 2 : 1;
}

// The source's image data transcoded losslessly as the options ask, with all of its
// other segments; nothing, and why, when that cannot be done exactly (damaged data, a
// coding libjpeg does not read).
std::optional<std::string> LosslessForm(std::string_view source, const OptimizeOptions& options, std::string& why)
{
    try {
        const TranscodeSettings settings{.optimizeCoding = options.optimizeCoding, .progressive = options.progressive};
        if (std::optional<std::string> spliced =
                SpliceCodedImage(source, TranscodeCoefficients(source, settings, TJPEGImage::maxPixels)))
            return spliced;
        why = "its segments cannot be walked";
    } catch (const TranscodeRefused& e) {
        why = e.what();
    }
    return std::nullopt;
}

std::string NotLosslessWarning(const std::string& why)
{
    return "image data kept as they are, they cannot be optimised losslessly: " + why;
}

// The size of the output that the container writes with data as the codec stream.
uint64_t OutputSize(const TimgData& meta, std::string_view data)
{
    std::string head;
    meta.WriteHeaderSections(head);
    const size_t p = CodecDataStart(data);
    return head.size() + (p < data.size() ? data.size() - p : 0);
}

// The input's access and modification times, to the nanosecond, onto the output.
void CopyFileTimes(const struct stat& from, const std::string& to)
{
    const struct timespec times[2] = {from.st_atim, from.st_mtim};
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0)
        throw std::runtime_error("Zeitstempel von \"" + to + "\" kann nicht gesetzt werden. " + std::strerror(errno));
}
} // namespace

std::string OptimizedOutputDirectory(const std::string& path)
{
    const auto cut = path.rfind(PathDelimiter);
    std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
    if (!dir.empty() && dir.back() == PathDelimiter)
        dir.pop_back();
    return dir + "_opt" + PathDelimiter;
}

std::string OptimizedOutputPath(const std::string& path, bool useOptDirectory)
{
    if (!useOptDirectory)
        return path + "_opt.jpg";
    const auto cut = path.rfind(PathDelimiter);
    const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    return OptimizedOutputDirectory(path) + name;
}

void RecompressJpeg(TJPEGImage& image, uint8_t quality, TBandRing& bands, unsigned threads)
{
    image.SetCompressionQuality(quality);
    image.Recompress(bands, threads);
}

OptimizeOutcome OptimizeFile(const std::string& path, const OptimizeOptions& options, TBandRing& bands)
{
    OptimizeOutcome outcome;
    outcome.outputPath = OptimizedOutputPath(path, options.useOptDirectory);
    const std::string& out = outcome.outputPath;
    if (options.useOptDirectory && !options.dryRun) {
        const std::string dir = OptimizedOutputDirectory(path);
        std::error_code ec;
        if (!fs::is_directory(dir, ec))
            ::mkdir(dir.c_str(), 0777); // a failure shows when the output is written
    }
    struct stat outStat{};
    if (::lstat(out.c_str(), &outStat) == 0) {
        if (OutputIsInput(out, outStat, path))
            throw std::runtime_error("Ausgabedatei \"" + out + "\" ist die Eingabedatei selbst");
        std::error_code ec;
        if (!options.dryRun)
            fs::remove(out, ec); // the result is not checked
    }

    outcome.inputBytes = FileBytes(path);
    TJPEGImage image;
    // Dropped metadata are never shown: their values need not be rendered (the
    // orientation to keep needs the list of tags, not their texts).
    TimgData meta(!options.stripMetadata ? 255 : options.keepOrientation ? BuildListOnly : BuildStructureOnly);
    try {
        image.LoadFromFile(path);
        meta.ReadMetadata(path, image.Data()); // the bytes the codec holds: the file is read once
    } catch (const std::exception&) {
        return outcome; // not loadable: skipped quietly
    }
    struct stat inStat{};
    const bool inTimes = options.preserveTimes && ::stat(path.c_str(), &inStat) == 0;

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
    std::string sourceCopy; // the input's stream, kept when the re-encode replaces the codec's
    std::string_view source = image.Data();
    std::string transcoded;
    std::string_view data = image.Data();
    if (reencode) {
        if (options.neverLarger)
            sourceCopy = image.Data();
        source = sourceCopy;
        image.SetOptimizeCoding(options.optimizeCoding);
        image.SetProgressiveOutput(options.progressive);
        RecompressJpeg(image, static_cast<uint8_t>(quality & 0xFF), bands, CodecThreads(options));
        data = image.Data();
        outcome.imageData = ImageDataKind::Reencoded;
    } else if (lossless) {
        std::string why;
        if (std::optional<std::string> t = LosslessForm(image.Data(), options, why)) {
            transcoded = std::move(*t);
            data = transcoded;
            outcome.imageData = ImageDataKind::Lossless;
        } else {
            outcome.warnings.push_back(NotLosslessWarning(why));
        }
    }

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

    if (options.neverLarger && outcome.imageData != ImageDataKind::Source) {
        const uint64_t chosen = OutputSize(meta, data);
        if (chosen > outcome.inputBytes) {
            // The input's own image data instead: losslessly optimised when that was asked
            // for and is not what just grew, else as they are; the smaller of the two.
            std::string_view best = source;
            uint64_t bestSize = OutputSize(meta, source);
            std::string why;
            if (lossless && outcome.imageData == ImageDataKind::Reencoded) {
                if (std::optional<std::string> t = LosslessForm(source, options, why)) {
                    transcoded = std::move(*t);
                    if (const uint64_t size = OutputSize(meta, transcoded); size < bestSize) {
                        best = transcoded;
                        bestSize = size;
                    }
                }
            }
            if (bestSize < chosen) {
                if (!why.empty() && best.data() == source.data())
                    outcome.warnings.push_back(NotLosslessWarning(why));
                outcome.imageData = best.data() == source.data() ? ImageDataKind::Source : ImageDataKind::Lossless;
                outcome.keptForSize = true;
                data = best;
            }
        }
    }
    // The codec image's size: every form of the image data has the same.
    const CodecStream stream{data, image.Width(), image.Height()};
    if (options.dryRun) {
        outcome.outputBytes = OutputSize(meta, data);
    } else {
        meta.WriteJpegFile(stream, out, true);
        if (inTimes)
            CopyFileTimes(inStat, out);
        outcome.outputBytes = FileBytes(out);
    }
    outcome.result = OptimizeResult::Written;
    return outcome;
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
