// The search for the highest quality whose output fits a size: a bisection whose
// probes are guessed from the sizes seen so far, held within the bounds that keep
// the number of encodes at most MaxQualityProbes for any quality from 1 to 100.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// log2(101): every answer from "none fits" to quality 100 is told apart in this many.
inline constexpr int MaxQualityProbes = 7;

class QualitySearch {
public:
    // highest: the highest quality the output may have (1 to 100); targetBytes: what
    // it must fit. anchor: a quality and a size known to go together (the source's
    // estimated quality and its size), for the first guess; none: the first probe is
    // the highest the bound allows.
    QualitySearch(int highest, uint64_t targetBytes, std::optional<std::pair<int, uint64_t>> anchor = std::nullopt);

    // The quality to encode next; none when the answer is settled.
    std::optional<int> Next() const;
    // What the encode at quality (the one Next gave) came to.
    void Record(int quality, uint64_t bytes);

    // The highest quality whose output fitted; none when not even quality 1 did.
    std::optional<int> Fitting() const { return below_ >= 1 ? std::optional<int>(below_) : std::nullopt; }
    int Probes() const { return static_cast<int>(seen_.size()); }

private:
    struct Seen {
        int quality;
        uint64_t bytes;
    };
    uint64_t target_;
    std::optional<std::pair<int, uint64_t>> anchor_;
    // The qualities still open: from below_ + 1 to above_ - 1. below_ fits (0: none
    // yet), above_ does not (highest + 1: none seen).
    int below_ = 0;
    int above_;
    std::vector<Seen> seen_;

    double Guess() const;
};
