#include "jpegTranscode.h"

#include "libjpegGlue.h"

#include <cstdlib>
#include <iterator>
#include <string>

namespace {

// Progressive scan scripts for three components, tried beside libjpeg's own
// (jpeg_simple_progression); each picture takes the one that codes it smallest.
// Both send the DC coefficients of all components in one scan, without successive
// approximation, and each chroma component in full precision.
// Luminance split at coefficient 8, both bands in two steps of approximation.
constexpr jpeg_scan_info SplitAtEight[] = {
    {3, {0, 1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 8, 0, 2},  {1, {1}, 1, 8, 0, 0},
    {1, {2}, 1, 8, 0, 0},       {1, {0}, 9, 63, 0, 2}, {1, {0}, 1, 63, 2, 1},
    {1, {0}, 1, 63, 1, 0},      {1, {1}, 9, 63, 0, 0}, {1, {2}, 9, 63, 0, 0},
};
// Luminance split at coefficient 2, one step of approximation; chroma whole.
constexpr jpeg_scan_info SplitAtTwo[] = {
    {3, {0, 1, 2}, 0, 0, 0, 0}, {1, {0}, 1, 2, 0, 1}, {1, {0}, 3, 63, 0, 1},
    {1, {0}, 1, 63, 1, 0},      {1, {1}, 1, 63, 0, 0}, {1, {2}, 1, 63, 0, 0},
};

struct ScanScript {
    const jpeg_scan_info* scans; // nullptr: jpeg_simple_progression
    int count;
};
constexpr ScanScript ThreeComponentScripts[] = {
    {nullptr, 0},
    {SplitAtEight, static_cast<int>(std::size(SplitAtEight))},
    {SplitAtTwo, static_cast<int>(std::size(SplitAtTwo))},
};

struct TranscodeJob {
    const unsigned char* data;
    unsigned long size;
    TranscodeSettings settings;
    uint64_t maxPixels;
    // Two buffers: the smallest stream so far, and the one being written.
    MemoryDestination dest[2];
    int best; // index of the smallest stream written, -1 before the first
    // Out:
    bool tooLarge;
    int warningCode; // the first warning's code when the source is damaged, else 0
    char warningText[JMSG_LENGTH_MAX];
};

// Returns 0, or the libjpeg message code of the failure.
int TranscodeC(TranscodeJob* job)
{
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    JpegErrorManager err;
    InitJpegErrors(err);
    src.err = &err.pub;
    dst.err = &err.pub;
    // Both structs start empty so that the cleanup may destroy either at any point.
    src.mem = nullptr;
    dst.mem = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&dst);
        jpeg_destroy_decompress(&src);
        return err.code;
    }
    jpeg_create_decompress(&src);
    jpeg_create_compress(&dst);
    jpeg_mem_src(&src, job->data, job->size);
    jpeg_read_header(&src, TRUE);
    if (static_cast<uint64_t>(src.image_width) * src.image_height > job->maxPixels) {
        job->tooLarge = true;
        jpeg_destroy_compress(&dst);
        jpeg_destroy_decompress(&src);
        return 0;
    }
    const bool progressive = job->settings.progressive || jpeg_has_multiple_scans(&src);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
    const int scripts = progressive && src.num_components == 3 ? static_cast<int>(std::size(ThreeComponentScripts)) : 1;
    for (int script = 0; script < scripts; ++script) {
        jpeg_copy_critical_parameters(&src, &dst);
        // The source's own APP0 or APP14 segment goes in with its other segments.
        dst.write_JFIF_header = FALSE;
        dst.write_Adobe_marker = FALSE;
        dst.optimize_coding = job->settings.optimizeCoding ? TRUE : FALSE;
        if (progressive && ThreeComponentScripts[script].scans) {
            dst.scan_info = ThreeComponentScripts[script].scans;
            dst.num_scans = ThreeComponentScripts[script].count;
        } else if (progressive) {
            jpeg_simple_progression(&dst);
        }
        MemoryDestination& d = job->dest[job->best == 0 ? 1 : 0];
        dst.dest = &d.pub;
        jpeg_write_coefficients(&dst, coefficients);
        jpeg_finish_compress(&dst);
        if (job->best < 0 || d.Written() < job->dest[job->best].Written())
            job->best = &d == &job->dest[0] ? 0 : 1;
    }
    jpeg_finish_decompress(&src);
    if (err.warnings > 0) {
        job->warningCode = err.firstWarning;
        for (size_t i = 0; i < sizeof job->warningText; ++i)
            job->warningText[i] = err.firstWarningText[i];
    }
    jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&src);
    return 0;
}

// Frees the destination buffers on every way out.
struct BuffersOwner {
    TranscodeJob& job;
    ~BuffersOwner()
    {
        std::free(job.dest[0].buffer);
        std::free(job.dest[1].buffer);
    }
};

} // namespace

std::string TranscodeCoefficients(std::string_view jpeg, const TranscodeSettings& settings, uint64_t maxPixels)
{
    TranscodeJob job{};
    job.data = reinterpret_cast<const unsigned char*>(jpeg.data());
    job.size = static_cast<unsigned long>(jpeg.size());
    job.settings = settings;
    job.maxPixels = maxPixels;
    job.best = -1;
    BuffersOwner owner{job};
    // Entropy coding changes the size by some per cent at most: one growth at worst.
    for (MemoryDestination& d : job.dest)
        if (!InitMemoryDestination(d, jpeg.size() + jpeg.size() / 8))
            throw std::bad_alloc();
    const int code = TranscodeC(&job);
    if (code != 0)
        throw TranscodeRefused("JPEG-Fehler #" + std::to_string(code));
    if (job.tooLarge)
        throw TranscodeRefused("Bild zu groß (mehr als " + std::to_string(maxPixels) + " Pixel)");
    if (job.warningCode != 0)
        throw TranscodeRefused(std::string(job.warningText) + " (JPEG-Warnung #" + std::to_string(job.warningCode) + ")");
    const MemoryDestination& best = job.dest[job.best];
    return std::string(reinterpret_cast<const char*>(best.buffer), best.Written());
}
