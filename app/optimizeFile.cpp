#include "optimizeFile.h"

#include "directoryListing.h"
#include "filePaths.h"
#include "imageInfo.h"
#include "imgData.h"
#include "outputFile.h"
#include "qualityText.h"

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
// the output would then delete the input. out is what lstat found at the output name.
bool OutputIsInput(const std::string& outPath, struct stat out, const std::string& inPath)
{
    if (S_ISLNK(out.st_mode) && ::stat(outPath.c_str(), &out) != 0)
        return false; // a dangling link leads nowhere
    struct stat in{};
    return ::stat(inPath.c_str(), &in) == 0 && out.st_dev == in.st_dev && out.st_ino == in.st_ino;
}

// Why a file that did not load is skipped: the system's reason when it cannot even be
// read (as the effective user), else that it is no JPEG file the codec takes.
std::string SkipReason(const std::string& path)
{
    if (::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) != 0) {
        std::string reason = SystemReason(errno);
        if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
            reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
        return reason;
    }
    return "not a JPEG file";
}

// The folder part of a normal path, without its last delimiter ("" for "/a.jpg").
std::string FolderPart(const std::string& normal)
{
    const auto cut = normal.rfind(PathDelimiter);
    return cut == std::string::npos ? std::string() : normal.substr(0, cut);
}

uint64_t FileBytes(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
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
    std::string folder = topFolder;
    while (folder.size() > 1 && folder.back() == PathDelimiter)
        folder.pop_back();
    return OptimizedOutputDirectory(folder + PathDelimiter + "_");
}

std::string MirroredOutputPath(const std::string& root, const std::string& relative)
{
    return !root.empty() && root.back() == PathDelimiter ? root + relative : root + PathDelimiter + relative;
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
    struct stat outStat{};
    const bool outputExists = ::lstat(out.c_str(), &outStat) == 0;
    if (outputExists && OutputIsInput(out, outStat, path))
        throw std::runtime_error("Ausgabedatei \"" + out + "\" ist die Eingabedatei selbst");

    outcome.inputBytes = FileBytes(path);
    TJPEGImage image;
    image.limits = options.limits;
    image.memoryBudget = options.memoryBudget.get();
    image.strict = options.strict;
    // Dropped metadata are never shown: their values need not be rendered.
    TimgData meta(options.stripMetadata ? BuildStructureOnly : 255);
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

    if (options.recompress) {
        const int32_t quality = options.qualityText ? ReadQualityText(*options.qualityText) : options.quality;
        const unsigned threads = options.codecThreads != 0 ? options.codecThreads
                                 : std::thread::hardware_concurrency() >= 2 ? 2
                                                                            : 1;
        RecompressJpeg(image, static_cast<uint8_t>(quality & 0xFF), bands, threads);
    } else if (options.strict) {
        image.Check(bands); // the stream is copied, but only once it decodes without a warning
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
    if (options.writeComment)
        meta.StoreComment(options.commentText);

    const CodecStream stream{image.Data(), image.Width(), image.Height()};
    if (options.dryRun) {
        // What the output would hold, counted instead of written.
        meta.WriteJpeg(stream, [&outcome](std::string_view bytes) { outcome.outputBytes += bytes.size(); },
                       /*adjustSize=*/true, /*dropCodecMetadata=*/options.stripMetadata);
    } else {
        // The folders are made only now that something goes into them.
        if (mirrored)
            CreateFoldersFor(out);
        else if (options.useOptDirectory)
            CreateDirectoryIfMissing(OptimizedOutputDirectory(path));
        // The output is never more open than its input; an existing output is replaced
        // only by a complete new one.
        TOutputFile file(out, PermissionBits(path), options.syncOutput);
        meta.WriteJpeg(stream, [&file](std::string_view bytes) { file.Write(bytes); }, /*adjustSize=*/true,
                       /*dropCodecMetadata=*/options.stripMetadata);
        file.Commit();
        outcome.outputBytes = FileBytes(out);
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
