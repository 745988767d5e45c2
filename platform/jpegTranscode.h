// Lossless transcode: the source's quantised DCT coefficients written out again with
// other entropy coding (optimised Huffman tables, progressive scans), through
// libjpeg's coefficient interface. The decoded pixels stay exactly the source's.
#pragma once

#include "codecLimits.h"

#include <cstdint>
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
