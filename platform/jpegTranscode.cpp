#include "jpegTranscode.h"

#include "libjpegGlue.h"
#include "scanChoice.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

namespace {

// Value-initialised (all zero), so that destroying both structs is safe at any point.
struct TranscodeSession {
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    JpegErrorManager err;
    ScanGuard guard;
    std::string stream;
    StringDestination dest;
    ScanChooser chooser;
    ScanChoice choice; // the scans written, when they were chosen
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

// Reads the coefficients and writes them: progressive in the scans that code them
// smallest (libjpeg's own script where the picture's layout does not suit the choice).
// Returns 0 or libjpeg's message code.
int TranscodeWrite(TranscodeSession* s, TranscodeSettings settings)
{
    if (setjmp(s->err.jump))
        return s->err.code;
    jpeg_decompress_struct& src = s->src;
    jpeg_compress_struct& dst = s->dst;
    const bool progressive = settings.progressive || jpeg_has_multiple_scans(&src);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
    jpeg_copy_critical_parameters(&src, &dst);
    // The source's own APP0 or APP14 segment goes in with its other segments.
    dst.write_JFIF_header = FALSE;
    dst.write_Adobe_marker = FALSE;
    dst.optimize_coding = settings.optimizeCoding ? TRUE : FALSE;
    if (progressive && ScanChooser::Suits(src)) {
        int dcTables[MAX_COMPONENTS], acTables[MAX_COMPONENTS];
        for (int ci = 0; ci < dst.num_components; ++ci) {
            dcTables[ci] = dst.comp_info[ci].dc_tbl_no;
            acTables[ci] = dst.comp_info[ci].ac_tbl_no;
        }
        s->chooser.Tally(&src, coefficients, dcTables, acTables);
        s->choice = s->chooser.Choose();
        dst.scan_info = s->choice.scans;
        dst.num_scans = s->choice.count;
    } else if (progressive) {
        jpeg_simple_progression(&dst);
    }
    dst.dest = &s->dest.pub;
    jpeg_write_coefficients(&dst, coefficients);
    jpeg_finish_compress(&dst);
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
        s_->stream.resize(std::max<size_t>(StreamStart(size_), 1024));
        AttachStringDestination(s_->dest, s_->stream);
        const int code = TranscodeWrite(s_.get(), settings);
        if (s_->guard.tripped)
            RaiseTooManyScans(s_->guard);
        if (code != 0)
            throw TranscodeRefused(Reason(s_->err));
        if (s_->err.warnings > 0)
            throw TranscodeRefused(std::string(s_->err.firstWarningText) + " (JPEG-Warnung #" +
                                       std::to_string(s_->err.firstWarning) + ")",
                                   s_->err.firstWarningText);
        s_->stream.resize(s_->dest.Written());
        return std::move(s_->stream);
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
    return coefficientBytes + StreamStart(sourceBytes) + ScanChooser::TallyBytes();
}

std::string TranscodeCoefficients(std::string_view jpeg, const TranscodeSettings& settings,
                                  const TCodecLimits& limits, TMemoryBudget* budget)
{
    Transcoder t(jpeg, limits.maxScans);
    const jpeg_decompress_struct& src = t.Source();
    CheckPixelLimit(src.image_width, src.image_height, limits.maxPixels);
    const uint64_t coefficients = CoefficientBytes(src);
    // The coefficients, and the stream being written beside the source.
    const TMemoryShare share(TranscodeMemoryBytes(coefficients, jpeg.size()), limits, budget,
                             "das verlustfreie Umschreiben");
    t.LimitMemory(coefficients + LibjpegMemorySlack);
    return t.Write(settings);
}
