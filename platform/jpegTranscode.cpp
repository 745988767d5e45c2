#include "jpegTranscode.h"

#include "libjpegGlue.h"
#include "scanChoice.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

// The entropy coder's methods, to give libjpeg the tables that the tallies already hold.
extern "C" {
#include <jpegint.h>
}
#include <jerror.h>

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
    // libjpeg's own start of an entropy pass and walk over the blocks, which
    // StartEntropyPass and WalkBlocks wrap; whether the pass is one of counting.
    void (*startEntropyPass)(j_compress_ptr, boolean);
    boolean (*walkBlocks)(j_compress_ptr, JSAMPIMAGE);
    bool countingPass;
};

// libjpeg makes each progressive scan's table from symbol counts of a pass of its own
// over the picture; the tallies of the scan choice hold those very counts. So each
// counting pass skips its blocks and ends by taking the table the tallies give, and
// the writing pass codes with it: the stream is the same, for one pass less per scan.
boolean SkipBlocks(j_compress_ptr, JBLOCKROW*) { return TRUE; }

// A counting pass need not even visit the blocks (each pass starts its walk afresh).
boolean WalkBlocks(j_compress_ptr c, JSAMPIMAGE input)
{
    const auto* s = static_cast<const TranscodeSession*>(c->client_data);
    return s->countingPass ? TRUE : s->walkBlocks(c, input);
}

void TakeTalliedTables(j_compress_ptr c)
{
    const auto* s = static_cast<const TranscodeSession*>(c->client_data);
    jpeg_scan_info scan{};
    scan.comps_in_scan = c->comps_in_scan;
    for (int i = 0; i < c->comps_in_scan; ++i)
        scan.component_index[i] = c->cur_comp_info[i]->component_index;
    scan.Ss = c->Ss;
    scan.Se = c->Se;
    scan.Ah = c->Ah;
    scan.Al = c->Al;
    const bool dc = c->Ss == 0;
    for (int i = 0; i < c->comps_in_scan; ++i) {
        const jpeg_component_info* comp = c->cur_comp_info[i];
        const int slot = dc ? comp->dc_tbl_no : comp->ac_tbl_no;
        JHUFF_TBL*& table = dc ? c->dc_huff_tbl_ptrs[slot] : c->ac_huff_tbl_ptrs[slot];
        if (!table)
            table = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(c));
        if (!s->chooser.OptimalTable(scan, slot, *table))
            ERREXIT(c, JERR_HUFF_MISSING_CODE); // a scan the tallies do not know: never chosen
    }
}

void StartEntropyPass(j_compress_ptr c, boolean gatherStatistics)
{
    auto* s = static_cast<TranscodeSession*>(c->client_data);
    s->startEntropyPass(c, gatherStatistics);
    s->countingPass = gatherStatistics;
    if (gatherStatistics) {
        c->entropy->encode_mcu = SkipBlocks;
        c->entropy->finish_pass = TakeTalliedTables;
    }
}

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

// Writes the coefficients with dst's settings, progressive in the scans that code them
// smallest (libjpeg's own script where the picture's layout does not suit the choice).
// picture names the layout: the source read, or dst itself. Call within a setjmp.
template <class Picture>
void WriteCoefficients(TranscodeSession* s, Picture* picture, jvirt_barray_ptr* coefficients, bool progressive)
{
    jpeg_compress_struct& dst = s->dst;
    if (progressive && ScanChooser::Suits(*picture)) {
        int dcTables[MAX_COMPONENTS], acTables[MAX_COMPONENTS];
        for (int ci = 0; ci < dst.num_components; ++ci) {
            dcTables[ci] = dst.comp_info[ci].dc_tbl_no;
            acTables[ci] = dst.comp_info[ci].ac_tbl_no;
        }
        s->chooser.Tally(picture, coefficients, dcTables, acTables);
        s->choice = s->chooser.Choose();
        dst.scan_info = s->choice.scans;
        dst.num_scans = s->choice.count;
    } else if (progressive) {
        jpeg_simple_progression(&dst);
    }
    dst.dest = &s->dest.pub;
    jpeg_write_coefficients(&dst, coefficients);
    if (s->choice.count > 0) {
        dst.client_data = s;
        s->startEntropyPass = dst.entropy->start_pass;
        dst.entropy->start_pass = StartEntropyPass;
        s->walkBlocks = dst.coef->compress_data;
        dst.coef->compress_data = WalkBlocks;
    }
    jpeg_finish_compress(&dst);
}

// Reads the coefficients and writes them. Returns 0 or libjpeg's message code.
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
    WriteCoefficients(s, &src, coefficients, progressive);
    jpeg_finish_decompress(&src);
    return 0;
}

// A re-encode's coefficients, taken from libjpeg's encoder block by block as it makes
// them (instead of coding them once in sequential data and reading them back), into
// arrays of dst, which then writes them as a transcode would. Value-initialised.
struct RescanSession {
    TranscodeSession t; // its decompress object stays unused
    jvirt_barray_ptr arrays[MAX_COMPONENTS];
    JBLOCKARRAY rows[MAX_COMPONENTS]; // each array's rows, all in memory
    JDIMENSION mcuColumn, mcuRow;     // where the encoder's next MCU lies
};

// Stands in for the encoder's entropy coder: each MCU's blocks go to their places in
// the arrays; the dummy blocks at the right and bottom edges are left out, as neither
// a transcode nor the tallies read them. No call into libjpeg, so nothing can fail.
boolean TakeMcu(j_compress_ptr c, JBLOCKROW* mcu)
{
    auto* r = static_cast<RescanSession*>(c->client_data);
    int block = 0;
    for (int i = 0; i < c->comps_in_scan; ++i) {
        const jpeg_component_info* comp = c->cur_comp_info[i];
        const JBLOCKARRAY rows = r->rows[comp->component_index];
        for (int y = 0; y < comp->MCU_height; ++y) {
            const JDIMENSION row = r->mcuRow * static_cast<JDIMENSION>(comp->MCU_height) + static_cast<JDIMENSION>(y);
            for (int x = 0; x < comp->MCU_width; ++x, ++block) {
                const JDIMENSION col =
                    r->mcuColumn * static_cast<JDIMENSION>(comp->MCU_width) + static_cast<JDIMENSION>(x);
                if (row < comp->height_in_blocks && col < comp->width_in_blocks)
                    std::memcpy(rows[row][col], mcu[block], sizeof(JBLOCK));
            }
        }
    }
    if (++r->mcuColumn == c->MCUs_per_row) {
        r->mcuColumn = 0;
        ++r->mcuRow;
    }
    return TRUE;
}

JDIMENSION RoundUp(JDIMENSION n, int m) { return (n + static_cast<JDIMENSION>(m) - 1) / static_cast<JDIMENSION>(m) * static_cast<JDIMENSION>(m); }

// Sets dst up as the encoder's picture (as jpeg_copy_critical_parameters would from its
// stream), makes the arrays and puts TakeMcu in the encoder's entropy coder. The
// encoder has started (its components' sizes are known) and has coded no MCU yet.
// Returns 0 or libjpeg's message code.
int RescanTake(RescanSession* r, j_compress_ptr encoder, uint64_t maxMemory)
{
    TranscodeSession* s = &r->t;
    InitJpegErrors(s->err);
    s->dst.err = &s->err.pub;
    if (setjmp(s->err.jump))
        return s->err.code;
    jpeg_compress_struct& dst = s->dst;
    jpeg_create_compress(&dst);
    dst.mem->max_memory_to_use = static_cast<long>(maxMemory);
    dst.image_width = encoder->image_width;
    dst.image_height = encoder->image_height;
    dst.input_components = encoder->num_components;
    dst.in_color_space = encoder->jpeg_color_space;
    jpeg_set_defaults(&dst);
    jpeg_set_colorspace(&dst, encoder->jpeg_color_space);
    dst.data_precision = encoder->data_precision;
    for (int t = 0; t < NUM_QUANT_TBLS; ++t) {
        if (!encoder->quant_tbl_ptrs[t])
            continue;
        if (!dst.quant_tbl_ptrs[t])
            dst.quant_tbl_ptrs[t] = jpeg_alloc_quant_table(reinterpret_cast<j_common_ptr>(&dst));
        std::memcpy(dst.quant_tbl_ptrs[t]->quantval, encoder->quant_tbl_ptrs[t]->quantval,
                    sizeof dst.quant_tbl_ptrs[t]->quantval);
        dst.quant_tbl_ptrs[t]->sent_table = FALSE;
    }
    // The sizes in blocks are for the tallies; jpeg_write_coefficients reckons the same again.
    dst.max_h_samp_factor = encoder->max_h_samp_factor;
    dst.max_v_samp_factor = encoder->max_v_samp_factor;
    for (int ci = 0; ci < dst.num_components; ++ci) {
        const jpeg_component_info& from = encoder->comp_info[ci];
        jpeg_component_info& to = dst.comp_info[ci];
        to.component_id = from.component_id;
        to.h_samp_factor = from.h_samp_factor;
        to.v_samp_factor = from.v_samp_factor;
        to.quant_tbl_no = from.quant_tbl_no;
        to.width_in_blocks = from.width_in_blocks;
        to.height_in_blocks = from.height_in_blocks;
    }
    // The encoder's own header segments, which a re-encode's stream carries.
    dst.write_JFIF_header = encoder->write_JFIF_header;
    dst.JFIF_major_version = encoder->JFIF_major_version;
    dst.JFIF_minor_version = encoder->JFIF_minor_version;
    dst.density_unit = encoder->density_unit;
    dst.X_density = encoder->X_density;
    dst.Y_density = encoder->Y_density;
    dst.write_Adobe_marker = encoder->write_Adobe_marker;
    for (int ci = 0; ci < dst.num_components; ++ci) {
        const jpeg_component_info& comp = dst.comp_info[ci];
        const JDIMENSION height = RoundUp(comp.height_in_blocks, comp.v_samp_factor);
        r->arrays[ci] = dst.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&dst), JPOOL_IMAGE, TRUE,
                                                     RoundUp(comp.width_in_blocks, comp.h_samp_factor), height, height);
    }
    dst.mem->realize_virt_arrays(reinterpret_cast<j_common_ptr>(&dst));
    // One access of all rows, for writing, marks them written: the transcode's reads
    // later find them so and do not clear them.
    for (int ci = 0; ci < dst.num_components; ++ci)
        r->rows[ci] = dst.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&dst), r->arrays[ci], 0,
                                                  RoundUp(dst.comp_info[ci].height_in_blocks,
                                                          dst.comp_info[ci].v_samp_factor),
                                                  TRUE);
    encoder->client_data = r;
    encoder->entropy->encode_mcu = TakeMcu;
    return 0;
}

// Writes the coefficients taken. Returns 0 or libjpeg's message code.
int RescanWrite(RescanSession* r, TranscodeSettings settings)
{
    TranscodeSession* s = &r->t;
    if (setjmp(s->err.jump))
        return s->err.code;
    s->dst.optimize_coding = settings.optimizeCoding ? TRUE : FALSE;
    WriteCoefficients(s, &s->dst, r->arrays, settings.progressive);
    return 0;
}

// Entropy coding changes the size by some per cent at most, so each stream starts at
// the source's size and an eighth (one growth at worst).
uint64_t StreamStart(uint64_t sourceBytes) { return sourceBytes + sourceBytes / 8; }

// Owns a session: both libjpeg structs go on every way out.
class Transcoder {
public:
    Transcoder(std::string_view jpeg, uint32_t maxScans) : s_(new TranscodeSession{}), size_(jpeg.size())
    {
        const int code = TranscodeOpen(s_.get(), reinterpret_cast<const unsigned char*>(jpeg.data()),
                                       static_cast<unsigned long>(jpeg.size()), maxScans);
        if (code != 0)
            throw TranscodeRefused(false, s_->err.code, s_->err.message);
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
            throw TranscodeRefused(false, s_->err.code, s_->err.message);
        if (s_->err.warnings > 0)
            throw TranscodeRefused(true, s_->err.firstWarning, s_->err.firstWarningText);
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

struct CoefficientRescan::Session : RescanSession {};

void CoefficientRescan::Destroy::operator()(Session* s) const
{
    jpeg_destroy_compress(&s->t.dst);
    delete s;
}

CoefficientRescan::CoefficientRescan() : s_(new Session{}) {}
CoefficientRescan::~CoefficientRescan() = default;

void CoefficientRescan::Take(jpeg_compress_struct* encoder, uint64_t maxMemory)
{
    if (RescanTake(s_.get(), encoder, maxMemory) != 0)
        throw TranscodeRefused(false, s_->t.err.code, s_->t.err.message);
}

std::string CoefficientRescan::Write(const TranscodeSettings& settings, uint64_t expectedBytes)
{
    TranscodeSession& t = s_->t;
    t.stream.resize(std::max<size_t>(StreamStart(expectedBytes), 1024));
    AttachStringDestination(t.dest, t.stream);
    if (RescanWrite(s_.get(), settings) != 0)
        throw TranscodeRefused(false, t.err.code, t.err.message);
    if (t.err.warnings > 0)
        throw TranscodeRefused(true, t.err.firstWarning, t.err.firstWarningText);
    t.stream.resize(t.dest.Written());
    return std::move(t.stream);
}

uint64_t RescanMemoryBytes(uint64_t coefficientBytes) { return coefficientBytes + ScanChooser::TallyBytes(); }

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
                             FailureStep::Transcode);
    t.LimitMemory(coefficients + LibjpegMemorySlack);
    return t.Write(settings);
}
