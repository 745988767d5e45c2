#include "jpegQuality.h"

#include "libjpegGlue.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

using Table = std::array<uint16_t, 64>;

struct ReferenceTables {
    Table baseline[101]; // by quality; entry 0 unused
    Table full[101];
};

// libjpeg's own scaling of its standard luminance table for every quality.
// Returns 0 or the message code of a failure (err says more).
int ScaleStandardTablesC(ReferenceTables* out, JpegErrorManager* err)
{
    jpeg_compress_struct cinfo;
    InitJpegErrors(*err);
    cinfo.err = &err->pub;
    cinfo.mem = nullptr;
    if (setjmp(err->jump)) {
        jpeg_destroy_compress(&cinfo);
        return err->code;
    }
    jpeg_create_compress(&cinfo);
    for (int q = 1; q <= 100; ++q) {
        for (int limited = 0; limited < 2; ++limited) {
            jpeg_set_quality(&cinfo, q, limited ? TRUE : FALSE);
            Table& t = limited ? out->baseline[q] : out->full[q];
            for (int i = 0; i < 64; ++i)
                t[static_cast<size_t>(i)] = cinfo.quant_tbl_ptrs[0]->quantval[i];
        }
    }
    jpeg_destroy_compress(&cinfo);
    return 0;
}

const ReferenceTables& References()
{
    static const ReferenceTables tables = [] {
        ReferenceTables t{};
        JpegErrorManager err;
        if (ScaleStandardTablesC(&t, &err) != 0)
            RaiseJpegError(err);
        return t;
    }();
    return tables;
}

long Distance(const Table& a, const Table& b)
{
    long sum = 0;
    for (size_t i = 0; i < 64; ++i)
        sum += std::labs(static_cast<long>(a[i]) - static_cast<long>(b[i]));
    return sum;
}

struct HeaderTable {
    bool found;
    Table table;
};

int ReadLuminanceTableC(const unsigned char* data, unsigned long size, HeaderTable* out)
{
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    InitJpegErrors(err);
    cinfo.err = &err.pub;
    cinfo.mem = nullptr;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return err.code;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data, size);
    jpeg_read_header(&cinfo, TRUE);
    const int slot = cinfo.comp_info[0].quant_tbl_no;
    const JQUANT_TBL* q = slot >= 0 && slot < NUM_QUANT_TBLS ? cinfo.quant_tbl_ptrs[slot] : nullptr;
    if (q) {
        out->found = true;
        for (int i = 0; i < 64; ++i)
            out->table[static_cast<size_t>(i)] = q->quantval[i];
    }
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

} // namespace

QualityEstimate EstimateQualityFromTable(const Table& table)
{
    const ReferenceTables& refs = References();
    QualityEstimate best;
    long bestDistance = -1;
    for (int q = 1; q <= 100; ++q) {
        for (const Table* ref : {&refs.baseline[q], &refs.full[q]}) {
            const long d = Distance(table, *ref);
            if (bestDistance < 0 || d < bestDistance) {
                bestDistance = d;
                best.quality = q;
            }
        }
    }
    best.standardTable = bestDistance == 0;
    return best;
}

std::optional<QualityEstimate> EstimateJpegQuality(std::string_view jpeg)
{
    if (jpeg.empty())
        return std::nullopt;
    HeaderTable t{};
    const int code = ReadLuminanceTableC(reinterpret_cast<const unsigned char*>(jpeg.data()),
                                         static_cast<unsigned long>(jpeg.size()), &t);
    if (code != 0 || !t.found)
        return std::nullopt;
    return EstimateQualityFromTable(t.table);
}
