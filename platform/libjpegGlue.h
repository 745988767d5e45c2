// What every C-style function that calls into libjpeg needs: an error exit that
// leaves through longjmp, and a memory destination that cannot leak.
//
// error_exit must not return: it jumps back to the setjmp of the function that
// called into libjpeg, which cleans up and returns the message code; the C++ side
// then raises the failure. No C++ frame with destructors may lie between the setjmp
// and libjpeg, and no C++ exception may pass through libjpeg's frames.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "codecLimits.h"
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int code;         // message code of the error that ended the call
    int warnings;     // warnings seen (damaged data, premature end, ...)
    int firstWarning; // message code of the first one
    char firstWarningText[JMSG_LENGTH_MAX]; // and its text, as libjpeg words it
};

// Installs the error exit and a silent message output that only counts warnings.
void InitJpegErrors(JpegErrorManager& err);

// "JPEG-Fehler #n": the failure text of a libjpeg error, and raised as a failure.
std::string JpegErrorText(int code);
[[noreturn]] void RaiseJpegError(int code);

// libjpeg's own memory limit lies this far above what a decode, encode or transcode
// was estimated to hold, so that only a wrong estimate meets it.
constexpr uint64_t LibjpegMemorySlack = 16 * MiB;

// The whole picture's coefficients, as libjpeg holds them for a stream of several
// scans or a transcode: 128 bytes per 8x8 block of each component, padded to whole MCUs.
uint64_t CoefficientBytes(const jpeg_decompress_struct& cinfo);

// Raises TLimitExceeded when a picture of width x height is above maxPixels.
void CheckPixelLimit(uint64_t width, uint64_t height, uint64_t maxPixels);

// Ends a decode whose stream has more scans than allowed (with JERR_BAD_PROGRESSION,
// tripped set): libjpeg reads all scans of a progressive stream at the start of a
// decode, each over the whole picture, so a forged stream of thousands costs minutes.
struct ScanGuard {
    jpeg_progress_mgr pub;
    uint32_t maxScans;
    bool tripped;
};

// Watches cinfo's scans with guard; maxScans 0: no limit.
void InstallScanGuard(j_decompress_ptr cinfo, ScanGuard& guard, uint32_t maxScans);

// The refusal of a stream that tripped guard.
[[noreturn]] void RaiseTooManyScans(const ScanGuard& guard);

// A destination that writes into a std::string, which doubles when full: the stream
// ends up where it is kept, with no copy. Each encode starts at the string's first
// byte and may use all of its size; the bytes written so far stay valid after a failure
// in the middle of the encode.
struct StringDestination {
    jpeg_destination_mgr pub;
    std::string* out;

    size_t Written() const { return out->size() - pub.free_in_buffer; }
};

// Sets dest's callbacks and its string (sized to the first buffer by the caller);
// cinfo->dest is left to the caller.
void AttachStringDestination(StringDestination& dest, std::string& out);
