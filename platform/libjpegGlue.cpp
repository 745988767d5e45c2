/*
 * Implements the libjpeg callbacks behind the header's structs. The error exit records the message
 * code and text, then longjmps to the caller's setjmp. The message hook counts warnings, keeps the
 * first one and a few distinct texts, and can turn a warning into an error. The progress hook ends
 * a decode past its scan limit, the string destination doubles its string when full, and the file
 * source reads by position with pread. The Init, Install and Attach functions fill the public
 * structs with these callbacks, and each callback casts the pointer back to its wrapper, whose
 * first member is the public struct.
 */
#include "libjpegGlue.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <jerror.h>

namespace {

// Internal linkage: the C names must not meet those of other files.
extern "C" {

static void OnErrorExit(j_common_ptr cinfo)
{
    // cinfo->err must point at the pub member of a JpegErrorManager, as InitJpegErrors users set
    // it.
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    err->code = cinfo->err->msg_code;
    // The text is formatted before the jump, while msg_parm still holds this error's parameters.
    cinfo->err->format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Damaged data make libjpeg warn and go on; a file may warn thousands of times, so
// only a few distinct texts are kept.
constexpr size_t KeptWarnings = 8;

static void KeepWarning(std::vector<std::string>& kept, const char* text) noexcept
{
    try {
        if (kept.size() < KeptWarnings && std::find(kept.begin(), kept.end(), text) == kept.end())
            kept.emplace_back(text);
    } catch (...) {
        // Without memory for the text the warning goes unrecorded; the decode goes on.
    }
}

// Warnings are not shown: they are counted, and kept or made an error where asked.
static void OnEmitMessage(j_common_ptr cinfo, int level)
{
    // libjpeg passes -1 for warnings and 0 or more for trace levels.
    if (level >= 0)
        return; // trace messages
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    cinfo->err->format_message(cinfo, text);
    // Only the first warning's code and text are stored; after three warnings, warnings is 3 and
    // firstWarning is the first one's code.
    if (err->warnings++ == 0) {
        err->firstWarning = cinfo->err->msg_code;
        std::memcpy(err->firstWarningText, text, sizeof text);
    }
    if (err->keptWarnings)
        KeepWarning(*err->keptWarnings, text);
    // The warning is counted and kept first; the jump then leaves err->code as the warning's
    // message code.
    if (err->stopAtWarning) {
        err->stoppedByWarning = true;
        OnErrorExit(cinfo);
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
        // Doubles the size with a floor of 4096: 0 or 1000 bytes grow to 4096, and 5000 grow to
        // 10000.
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
    // used is the old size, because the buffer is full; on failure error_exit jumps away, so the
    // lines below run only after a growth.
    if (!Grow(*d->out)) {
        cinfo->err->msg_code = JERR_OUT_OF_MEMORY;
        cinfo->err->msg_parm.i[0] = 10;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    // resize may move the data, so both pointers are rebuilt from the new start plus the bytes
    // already written.
    d->pub.next_output_byte = reinterpret_cast<JOCTET*>(d->out->data()) + used;
    d->pub.free_in_buffer = d->out->size() - used;
    return TRUE;
}

static void EndStringDestination(j_compress_ptr) {}

static void OnProgress(j_common_ptr cinfo)
{
    // Only a decompress object has a scan number to check.
    if (!cinfo->is_decompressor)
        return;
    auto* guard = reinterpret_cast<ScanGuard*>(cinfo->progress);
    const int scan = reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number;
    // Scans count from 1: with maxScans 3, the first progress call that reports scan 4 ends the
    // call, and tripped lets the C++ side raise TooManyScans instead of the plain error.
    if (scan > 0 && static_cast<uint32_t>(scan) > guard->maxScans) {
        guard->tripped = true;
        cinfo->err->msg_code = JERR_BAD_PROGRESSION;
        cinfo->err->error_exit(cinfo);
    }
}

static void StartFileSource(j_decompress_ptr) {}

static boolean FillFileSource(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<FileSource*>(cinfo->src);
    ssize_t got;
    // The position is passed to each read, so the descriptor's own offset never moves; a read cut
    // short by a signal is retried.
    do
        got = ::pread(src->fd, src->buffer, sizeof src->buffer, static_cast<off_t>(src->position));
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        src->readError = errno;
        cinfo->err->msg_code = JERR_FILE_READ;
        cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
    }
    if (got == 0) {
        // As libjpeg's memory source does at the end of its data.
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // position is not advanced here, so every later fill finds the end again and supplies
        // another EOI.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    } else {
        src->position += static_cast<uint64_t>(got);
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = static_cast<size_t>(got);
    return TRUE;
}

static void SkipFileSource(j_decompress_ptr cinfo, long count)
{
    auto* src = reinterpret_cast<FileSource*>(cinfo->src);
    if (count <= 0)
        return;
    const auto n = static_cast<size_t>(count);
    // A skip within the buffered bytes only moves the pointer.
    if (n <= src->pub.bytes_in_buffer) {
        src->pub.next_input_byte += n;
        src->pub.bytes_in_buffer -= n;
        return;
    }
    // Past the end of the file the next read finds nothing, as at any end.
    src->position += n - src->pub.bytes_in_buffer;
    // With 100 bytes buffered and a skip of 300, position moves on by 200 and the next fill reads
    // from there.
    src->pub.bytes_in_buffer = 0;
}

static void EndFileSource(j_decompress_ptr) {}

} // extern "C"

} // namespace

void InitJpegErrors(JpegErrorManager& err, std::vector<std::string>* keptWarnings, bool stopAtWarning)
{
    // jpeg_std_error sets libjpeg's defaults first; three of its hooks are then replaced.
    jpeg_std_error(&err.pub);
    err.pub.error_exit = OnErrorExit;
    err.pub.emit_message = OnEmitMessage;
    err.pub.output_message = OnOutputMessage;
    err.code = 0;
    err.message[0] = '\0';
    err.warnings = 0;
    err.firstWarning = 0;
    err.firstWarningText[0] = '\0';
    err.keptWarnings = keptWarnings;
    err.stopAtWarning = stopAtWarning;
    err.stoppedByWarning = false;
}

void RaiseJpegError(const JpegErrorManager& err) { throw TJpegError(err.code, err.message); }

uint64_t CoefficientBytes(const jpeg_decompress_struct& cinfo)
{
    // A factor of 0 leaves the count unrounded instead of dividing by zero.
    const auto roundUp = [](uint64_t n, uint64_t m) { return m == 0 ? n : (n + m - 1) / m * m; };
    uint64_t bytes = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& k = cinfo.comp_info[i];
        // A component 11 x 5 blocks with factors 2 x 2 counts 12 x 6 blocks, 9216 bytes.
        bytes += roundUp(k.width_in_blocks, static_cast<uint64_t>(k.h_samp_factor)) *
                 roundUp(k.height_in_blocks, static_cast<uint64_t>(k.v_samp_factor)) * 128;
    }
    return bytes;
}

void CheckPixelLimit(uint64_t width, uint64_t height, uint64_t maxPixels)
{
    if (width * height > maxPixels)
        throw TLimitExceeded("Bild zu groß: " + std::to_string(width) + " x " + std::to_string(height) +
                                 " Pixel (Grenze " + std::to_string(maxPixels) + " Pixel)",
                             {FailureFact::PictureTooLarge,
                              {std::to_string(width), std::to_string(height), std::to_string(maxPixels)}});
}

void RaiseTooManyScans(const ScanGuard& guard)
{
    throw TLimitExceeded("zu viele Scans (mehr als " + std::to_string(guard.maxScans) + ")",
                         {FailureFact::TooManyScans, {std::to_string(guard.maxScans)}});
}

void InstallScanGuard(j_decompress_ptr cinfo, ScanGuard& guard, uint32_t maxScans)
{
    guard.pub.progress_monitor = OnProgress;
    guard.maxScans = maxScans;
    guard.tripped = false;
    // With 0, cinfo->progress is left unset and the hook never runs.
    if (maxScans > 0)
        cinfo->progress = &guard.pub;
}

void AttachStringDestination(StringDestination& dest, std::string& out)
{
    dest.out = &out;
    dest.pub.init_destination = StartStringDestination;
    dest.pub.empty_output_buffer = GrowStringDestination;
    dest.pub.term_destination = EndStringDestination;
    // StartStringDestination sets these two again at each encode's start, so every encode begins
    // at the string's first byte.
    dest.pub.next_output_byte = reinterpret_cast<JOCTET*>(out.data());
    dest.pub.free_in_buffer = out.size();
}

void AttachFileSource(j_decompress_ptr cinfo, FileSource& src, int fd)
{
    src.fd = fd;
    src.readError = 0;
    src.position = 0;
    src.pub.init_source = StartFileSource;
    src.pub.fill_input_buffer = FillFileSource;
    src.pub.skip_input_data = SkipFileSource;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = EndFileSource;
    // An empty buffer makes libjpeg's first read call FillFileSource.
    src.pub.next_input_byte = nullptr;
    src.pub.bytes_in_buffer = 0;
    cinfo->src = &src.pub;
}
