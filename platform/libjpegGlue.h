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
#include <vector>

#include "codecLimits.h"
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

// The one error manager of every libjpeg object here.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    int code;                         // message code of the error that ended the call
    char message[JMSG_LENGTH_MAX];    // and libjpeg's words for it
    int warnings;                     // warnings seen (damaged data, premature end, ...)
    int firstWarning;                 // message code of the first one
    char firstWarningText[JMSG_LENGTH_MAX]; // and its text
    // Where the texts of warnings are kept, each once and only a few (none: counted
    // only); with stopAtWarning the first warning ends the call like an error, and
    // stoppedByWarning says so.
    std::vector<std::string>* keptWarnings;
    bool stopAtWarning;
    bool stoppedByWarning;
};

// Installs the error exit, which formats libjpeg's message before it jumps, and a
// silent message output that counts (and keeps) warnings.
void InitJpegErrors(JpegErrorManager& err, std::vector<std::string>* keptWarnings = nullptr,
                    bool stopAtWarning = false);

// The error that ended a call, raised as TJpegError.
[[noreturn]] void RaiseJpegError(const JpegErrorManager& err);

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

// A source that reads a file through its descriptor a few KiB at a time, by position
// (the descriptor's own offset stays where it is), and passes over what libjpeg skips
// (the APPn and COM segments it does not keep) without reading it: the frame header of
// a large file is read without reading the file. The end of the file acts as in
// libjpeg's memory source (a warning and an inserted EOI); a read error ends the call
// with JERR_FILE_READ, its errno kept in readError.
struct FileSource {
    jpeg_source_mgr pub;
    int fd;
    int readError;
    uint64_t position; // where the next read starts: after what was read or passed over
    JOCTET buffer[4096];
};

// Sets src's callbacks for fd, read from its start, and makes it cinfo's source.
void AttachFileSource(j_decompress_ptr cinfo, FileSource& src, int fd);
