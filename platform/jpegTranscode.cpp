#include "jpegTranscode.h"

#include "libjpegGlue.h"

#include <algorithm>
#include <iterator>
#include <memory>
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

// Value-initialised (all zero), so that destroying both structs is safe at any point.
struct TranscodeSession {
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    JpegErrorManager err;
    ScanGuard guard;
    // Two streams: the smallest so far, and the one being written.
    std::string stream[2];
    StringDestination dest[2];
    int best = -1; // index of the smallest stream written, -1 before the first
};

// Creates both structs and reads the source's header. Returns 0 or libjpeg's message code.
int TranscodeOpen(TranscodeSession* s, const unsigned char* data, unsigned long size, uint32_t maxScans)
{
    InitJpegErrors(s->err);
    s->src.err = &s->err.pub;
    s->dst.err = &s->err.pub;
    if (setjmp(s->err.jump))
        return s->err.code;
    jpeg_create_decompress(&s->src);
    jpeg_create_compress(&s->dst);
    InstallScanGuard(&s->src, s->guard, maxScans);
    jpeg_mem_src(&s->src, data, size);
    jpeg_read_header(&s->src, TRUE);
    return 0;
}

// Reads the coefficients and writes them in each scan script, keeping the smallest
// stream. Returns 0 or libjpeg's message code.
int TranscodeWrite(TranscodeSession* s, TranscodeSettings settings)
{
    if (setjmp(s->err.jump))
        return s->err.code;
    jpeg_decompress_struct& src = s->src;
    jpeg_compress_struct& dst = s->dst;
    const bool progressive = settings.progressive || jpeg_has_multiple_scans(&src);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
    const int scripts = progressive && src.num_components == 3 ? static_cast<int>(std::size(ThreeComponentScripts)) : 1;
    for (int script = 0; script < scripts; ++script) {
        jpeg_copy_critical_parameters(&src, &dst);
        // The source's own APP0 or APP14 segment goes in with its other segments.
        dst.write_JFIF_header = FALSE;
        dst.write_Adobe_marker = FALSE;
        dst.optimize_coding = settings.optimizeCoding ? TRUE : FALSE;
        if (progressive && ThreeComponentScripts[script].scans) {
            dst.scan_info = ThreeComponentScripts[script].scans;
            dst.num_scans = ThreeComponentScripts[script].count;
        } else if (progressive) {
            jpeg_simple_progression(&dst);
        }
        const int into = s->best == 0 ? 1 : 0;
        dst.dest = &s->dest[into].pub;
        jpeg_write_coefficients(&dst, coefficients);
        jpeg_finish_compress(&dst);
        if (s->best < 0 || s->dest[into].Written() < s->dest[s->best].Written())
            s->best = into;
    }
    jpeg_finish_decompress(&src);
    return 0;
}

// Entropy coding changes the size by some per cent at most, so each stream starts at
// the source's size and an eighth (one growth at worst).
uint64_t StreamStart(uint64_t sourceBytes) { return sourceBytes + sourceBytes / 8; }

// "Unsupported JPEG data precision 12 (JPEG-Fehler #n)": libjpeg's words, and its code.
std::string Reason(const JpegErrorManager& err)
{
    return std::string(err.message) + " (JPEG-Fehler #" + std::to_string(err.code) + ")";
}

// Owns a session: both libjpeg structs go on every way out.
class Transcoder {
public:
    Transcoder(std::string_view jpeg, uint32_t maxScans) : s_(new TranscodeSession{}), size_(jpeg.size())
    {
        const int code = TranscodeOpen(s_.get(), reinterpret_cast<const unsigned char*>(jpeg.data()),
                                       static_cast<unsigned long>(jpeg.size()), maxScans);
        if (code != 0)
            throw TranscodeRefused(Reason(s_->err));
    }
    Transcoder(const Transcoder&) = delete;
    Transcoder& operator=(const Transcoder&) = delete;

    const jpeg_decompress_struct& Source() const { return s_->src; }
    void LimitMemory(uint64_t bytes) { s_->src.mem->max_memory_to_use = static_cast<long>(bytes); }

    std::string Write(const TranscodeSettings& settings)
    {
        for (int i = 0; i < 2; ++i) {
            s_->stream[i].resize(std::max<size_t>(StreamStart(size_), 1024));
            AttachStringDestination(s_->dest[i], s_->stream[i]);
        }
        const int code = TranscodeWrite(s_.get(), settings);
        if (s_->guard.tripped)
            RaiseTooManyScans(s_->guard);
        if (code != 0)
            throw TranscodeRefused(Reason(s_->err));
        if (s_->err.warnings > 0)
            throw TranscodeRefused(std::string(s_->err.firstWarningText) + " (JPEG-Warnung #" +
                                       std::to_string(s_->err.firstWarning) + ")",
                                   s_->err.firstWarningText);
        std::string& best = s_->stream[s_->best];
        best.resize(s_->dest[s_->best].Written());
        return std::move(best);
    }

private:
    struct Destroy {
        void operator()(TranscodeSession* s) const
        {
            jpeg_destroy_compress(&s->dst);
            jpeg_destroy_decompress(&s->src);
            delete s;
        }
    };
    std::unique_ptr<TranscodeSession, Destroy> s_;
    size_t size_;
};

} // namespace

uint64_t TranscodeMemoryBytes(uint64_t coefficientBytes, uint64_t sourceBytes)
{
    return coefficientBytes + 2 * StreamStart(sourceBytes);
}

std::string TranscodeCoefficients(std::string_view jpeg, const TranscodeSettings& settings,
                                  const TCodecLimits& limits, TMemoryBudget* budget)
{
    Transcoder t(jpeg, limits.maxScans);
    const jpeg_decompress_struct& src = t.Source();
    CheckPixelLimit(src.image_width, src.image_height, limits.maxPixels);
    const uint64_t coefficients = CoefficientBytes(src);
    // The coefficients, and the two streams being written beside the source.
    const TMemoryShare share(TranscodeMemoryBytes(coefficients, jpeg.size()), limits, budget,
                             "das verlustfreie Umschreiben");
    t.LimitMemory(coefficients + LibjpegMemorySlack);
    return t.Write(settings);
}
