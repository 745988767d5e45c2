#include "jpegTranscode.h"

#include "libjpegGlue.h"

#include <cstdlib>
#include <string>

namespace {

struct TranscodeJob {
    const unsigned char* data;
    unsigned long size;
    TranscodeSettings settings;
    uint64_t maxPixels;
    MemoryDestination dest;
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
    jpeg_copy_critical_parameters(&src, &dst);
    // The source's own APP0 or APP14 segment goes in with its other segments.
    dst.write_JFIF_header = FALSE;
    dst.write_Adobe_marker = FALSE;
    dst.optimize_coding = job->settings.optimizeCoding ? TRUE : FALSE;
    if (progressive)
        jpeg_simple_progression(&dst);
    dst.dest = &job->dest.pub;
    jpeg_write_coefficients(&dst, coefficients);
    jpeg_finish_compress(&dst);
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

// Frees the destination buffer on every way out.
struct BufferOwner {
    unsigned char*& buffer;
    ~BufferOwner() { std::free(buffer); }
};

} // namespace

std::string TranscodeCoefficients(std::string_view jpeg, const TranscodeSettings& settings, uint64_t maxPixels)
{
    TranscodeJob job{};
    job.data = reinterpret_cast<const unsigned char*>(jpeg.data());
    job.size = static_cast<unsigned long>(jpeg.size());
    job.settings = settings;
    job.maxPixels = maxPixels;
    // Entropy coding changes the size by some per cent at most: one growth at worst.
    if (!InitMemoryDestination(job.dest, jpeg.size() + jpeg.size() / 8))
        throw std::bad_alloc();
    BufferOwner owner{job.dest.buffer};
    const int code = TranscodeC(&job);
    if (code != 0)
        throw TranscodeRefused("JPEG-Fehler #" + std::to_string(code));
    if (job.tooLarge)
        throw TranscodeRefused("Bild zu groß (mehr als " + std::to_string(maxPixels) + " Pixel)");
    if (job.warningCode != 0)
        throw TranscodeRefused(std::string(job.warningText) + " (JPEG-Warnung #" + std::to_string(job.warningCode) + ")");
    return std::string(reinterpret_cast<const char*>(job.dest.buffer), job.dest.Written());
}
