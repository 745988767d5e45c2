#include "optimizeFile.h"

#include "imageInfo.h"
#include "imgData.h"
#include "qualityText.h"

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

// Makes the folders that lead to path, where missing.
void CreateFoldersFor(const std::string& path)
{
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    if (folder.empty() || fs::is_directory(folder, ec))
        return;
    fs::create_directories(folder, ec);
    if (ec)
        throw std::runtime_error("Ordner \"" + folder.string() + "\" kann nicht angelegt werden: " + ec.message());
}

OptimizeOutcome Optimize(const std::string& path, const std::string& outputPath, bool mirrored,
                         const OptimizeOptions& options, TBandRing& bands)
{
    OptimizeOutcome outcome;
    outcome.outputPath = outputPath;
    const std::string& out = outcome.outputPath;
    if (options.useOptDirectory && !options.dryRun && !mirrored) {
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
    // Dropped metadata are never shown: their values need not be rendered.
    TimgData meta(options.stripMetadata ? BuildStructureOnly : 255);
    try {
        image.LoadFromFile(path);
        meta.ReadMetadata(path, image.Data()); // the bytes the codec holds: the file is read once
    } catch (const std::exception&) {
        return outcome; // not loadable: skipped quietly
    }

    if (options.recompress) {
        const int32_t quality = options.qualityText ? ReadQualityText(*options.qualityText) : options.quality;
        const unsigned threads = options.codecThreads != 0 ? options.codecThreads
                                 : std::thread::hardware_concurrency() >= 2 ? 2
                                                                            : 1;
        RecompressJpeg(image, static_cast<uint8_t>(quality & 0xFF), bands, threads);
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
    if (options.writeComment)
        meta.StoreComment(options.commentText);
    const CodecStream stream{image.Data(), image.Width(), image.Height()};
    if (options.dryRun) {
        std::string head;
        meta.WriteHeaderSections(head);
        const size_t tail = CodecDataStart(stream.data);
        outcome.outputBytes = head.size() + (tail < stream.data.size() ? stream.data.size() - tail : 0);
    } else {
        if (mirrored)
            CreateFoldersFor(out);
        meta.WriteJpegFile(stream, out, true);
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
