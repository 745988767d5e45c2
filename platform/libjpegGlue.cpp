#include "libjpegGlue.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <jerror.h>

namespace {

// Internal linkage: the C names must not meet those of other files.
extern "C" {

static void OnErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    err->code = cinfo->err->msg_code;
    std::longjmp(err->jump, 1);
}

// Warnings are not shown; they are counted for callers that must not accept damaged data.
static void OnEmitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    if (err->warnings++ == 0) {
        err->firstWarning = cinfo->err->msg_code;
        cinfo->err->format_message(cinfo, err->firstWarningText);
    }
}

static void OnOutputMessage(j_common_ptr) {}

static void StartStringDestination(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
    d->pub.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data());
    d->pub.free_in_buffer = d->out->size();
}

// No C++ exception may leave into libjpeg.
static bool Grow(std::string& s) noexcept
{
    try {
        s.resize(s.size() * 2 > 4096 ? s.size() * 2 : 4096);
        return true;
    } catch (...) {
        return false;
    }
}

static boolean GrowStringDestination(j_compress_ptr cinfo)
{
    auto* d = reinterpret_cast<StringDestination*>(cinfo->dest);
    // libjpeg calls this only when the whole buffer is full.
    const size_t used = d->out->size();
    if (!Grow(*d->out)) {
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        cinfo->err->msg_parm.i[0] = 10;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    d->pub.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data()) + used;
    d->pub.free_in_buffer = d->out->size() - used;
    return TRUE;
}

static void EndStringDestination(j_compress_ptr) {}

static void OnProgress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor)
        return;
    auto* guard = reinterpret_cast<ScanGuard*>(cinfo->progress);
    const int scan = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
    if (scan > 0 && static_cast<uint32_t>(scan) > guard->maxScans) {
        guard->tripped = true;
        cinfo->err->msg_code = JERR_BAD_PROGRESSION;
        cinfo->err->error_exit(cinfo);
    }
}

} // extern "C"

} // namespace

void InitJpegErrors(JpegErrorManager& err)
{
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnErrorExit;
    err.pub.emit_message = OnEmitMessage;
    err.pub.output_message = OnOutputMessage;
    err.code = 0;
    err.warnings = 0;
    err.firstWarning = 0;
    err.firstWarningText[0] = '\0';
}

std::string JpegErrorText(int code) { return "JPEG-Fehler #" + std::to_string(code); }

void RaiseJpegError(int code) { throw std::runtime_error(JpegErrorText(code)); }

uint64_t CoefficientBytes(const jpeg_decompress_struct& cinfo)
{
    const auto roundUp = [](uint64_t n, uint64_t m) { return m == 0 ? n : (n + m - 1) / m * m; };
    uint64_t bytes = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& k = cinfo.comp_info[i];
        bytes += roundUp(k.width_in_blocks, static_cast<uint64_t>(k.h_samp_factor)) *
                 roundUp(k.height_in_blocks, static_cast<uint64_t>(k.v_samp_factor)) * 128;
    }
    return bytes;
}

void CheckPixelLimit(uint64_t width, uint64_t height, uint64_t maxPixels)
{
    if (width * height > maxPixels)
        throw TLimitExceeded("Bild zu groß: " + std::to_string(width) + " x " + std::to_string(height) +
                             " Pixel (Grenze " + std::to_string(maxPixels) + " Pixel)");
}

void RaiseTooManyScans(const ScanGuard& guard)
{
    throw TLimitExceeded("zu viele Scans (mehr als " + std::to_string(guard.maxScans) + ")");
}

void InstallScanGuard(j_decompress_ptr cinfo, ScanGuard& guard, uint32_t maxScans)
{
    guard.pub.progress_monitor = OnProgress;
    guard.maxScans = maxScans;
    guard.tripped = false;
    if (maxScans > 0)
        cinfo->progress = &guard.pub;
}

void AttachStringDestination(StringDestination& dest, std::string& out)
{
    dest.out = &out;
    dest.pub.init_destination = StartStringDestination;
    dest.pub.empty_output_buffer = GrowStringDestination;
    dest.pub.term_destination = EndStringDestination;
    dest.pub.next_output_byte = reinterpret_cast<JOCTET*>(out.data());
    dest.pub.free_in_buffer = out.size();
}
