// Lossless transcode: the source's quantised DCT coefficients written out again with
// other entropy coding (optimised Huffman tables, progressive scans), through
// libjpeg's coefficient interface. The decoded pixels stay exactly the source's.
#pragma once

#include "codecLimits.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct TranscodeSettings {
    bool optimizeCoding = false; // Huffman tables made for this image
    // Progressive scans (a progressive source stays progressive anyway), chosen per
    // place so that they code the picture smallest (scanChoice.h).
    bool progressive = false;
};

// The source cannot be transcoded without doubt: libjpeg failed on it (not a JPEG
// stream it reads, a precision it does not handle), or warned about damaged data
// (whose decode would be libjpeg's guess). what() says why, with libjpeg's number.
class TranscodeRefused : public std::runtime_error {
public:
    // warned: libjpeg warned (code is its warning's number), else it failed (its error's).
    TranscodeRefused(bool warned, int code, std::string message)
        : std::runtime_error(message + (warned ? " (JPEG-Warnung #" : " (JPEG-Fehler #") + std::to_string(code) + ")"),
          warned_(warned), code_(code), message_(std::move(message))
    {
    }
    bool Warned() const { return warned_; }
    int Code() const { return code_; }
    // libjpeg's own words ("Premature end of JPEG file").
    const std::string& Message() const { return message_; }
    // libjpeg's words about the damaged data, when that is the reason; else empty.
    std::string Damage() const { return warned_ ? message_ : std::string(); }

private:
    bool warned_;
    int code_;
    std::string message_;
};

// What a transcode holds beside its source: the coefficients (libjpeg's reckoning of
// the source's picture), the tallies of the scan choice, and the stream being written,
// which starts at the source's size and an eighth.
uint64_t TranscodeMemoryBytes(uint64_t coefficientBytes, uint64_t sourceBytes);

// Returns a stream of SOI, the coding segments (DQT, SOF, DHT), the scans and EOI,
// without any APPn or COM segment: the caller puts the source's own segments in.
// The source's restart interval and anything behind its EOI are not carried over.
// The limits hold as for a decode: more pixels or scans than they allow, or more
// memory than the run has (budget: the run's, shared with the files in hand; none:
// limits.maxMemoryBytes), raise TLimitExceeded before the cost is paid.
std::string TranscodeCoefficients(std::string_view jpeg, const TranscodeSettings& settings,
                                  const TCodecLimits& limits, TMemoryBudget* budget = nullptr);

struct jpeg_compress_struct;

// A re-encode's coefficients written in other scans, taken from libjpeg's encoder as
// it makes them: the same stream as coding them in sequential data and transcoding
// that, without the coding and the reading back.
class CoefficientRescan {
public:
    CoefficientRescan();
    ~CoefficientRescan();
    CoefficientRescan(const CoefficientRescan&) = delete;
    CoefficientRescan& operator=(const CoefficientRescan&) = delete;

    // Takes the blocks of encoder, a one-scan sequential encode after
    // jpeg_start_compress and before its first row, instead of its entropy coder (the
    // encoder's own stream keeps its header segments only). The encoder must not code
    // after this is gone. maxMemory: libjpeg's limit for the coefficients. Raises
    // TranscodeRefused when libjpeg fails.
    void Take(jpeg_compress_struct* encoder, uint64_t maxMemory);
    // Once the encoder has finished: the whole stream, with the encoder's header
    // segments (SOI, JFIF), its tables and the new scans. expectedBytes: a first
    // guess at its size. Raises TranscodeRefused when libjpeg fails or warns.
    std::string Write(const TranscodeSettings& settings, uint64_t expectedBytes);

private:
    struct Session;
    struct Destroy {
        void operator()(Session* s) const;
    };
    std::unique_ptr<Session, Destroy> s_;
};

// What a rescan holds beside its stream: the coefficients and the tallies.
uint64_t RescanMemoryBytes(uint64_t coefficientBytes);
