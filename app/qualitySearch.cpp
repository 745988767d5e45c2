#include "qualitySearch.h"

#include <algorithm>
#include <cmath>

namespace {

// libjpeg's scaling of its standard tables for a quality, in percent (at least 1, so
// that quality 100 has a logarithm).
double TableScale(double quality)
{
    const double scale = quality < 50 ? 5000.0 / quality : 200.0 - 2.0 * quality;
    return std::max(scale, 1.0);
}

double QualityOfScale(double scale)
{
    return scale > 100 ? 5000.0 / scale : (200.0 - scale) / 2.0;
}

// A JPEG stream's size falls about as a power of the table scale: log size =
// c - slope * log scale. Photos give slopes near this one.
constexpr double UsualSlope = 0.55;

} // namespace

QualitySearch::QualitySearch(int highest, uint64_t targetBytes, std::optional<std::pair<int, uint64_t>> anchor)
    : target_(targetBytes), anchor_(anchor), above_(std::clamp(highest, 1, 100) + 1)
{
}

// Where the size is expected to meet the target, by the model through the one or two
// sizes nearest to the open qualities (the anchor while none is seen); NaN: no guess.
double QualitySearch::Guess() const
{
    if (target_ == 0)
        return NAN;
    std::vector<std::pair<double, double>> points; // log scale, log size
    for (const int side : {below_, above_})
        for (const Seen& s : seen_)
            if (s.quality == side && s.bytes > 0)
                points.emplace_back(std::log(TableScale(s.quality)), std::log(static_cast<double>(s.bytes)));
    if (points.empty() && anchor_ && anchor_->second > 0)
        points.emplace_back(std::log(TableScale(anchor_->first)), std::log(static_cast<double>(anchor_->second)));
    if (points.empty())
        return NAN;
    double slope = UsualSlope;
    if (points.size() == 2 && points[0].first != points[1].first) {
        const double measured = (points[1].second - points[0].second) / (points[0].first - points[1].first);
        if (measured > 0.1 && measured < 3)
            slope = measured;
    }
    const double logScale = points[0].first + (points[0].second - std::log(static_cast<double>(target_))) / slope;
    return QualityOfScale(std::exp(logScale));
}

std::optional<int> QualitySearch::Next() const
{
    const int low = below_ + 1, high = above_ - 1;
    if (low > high)
        return std::nullopt;
    // Either answer of this probe must leave at most half of what the encodes after it
    // can tell apart: the open qualities and the one below them.
    const int left = MaxQualityProbes - Probes();
    const int half = left >= 1 ? 1 << (left - 1) : 1;
    const int lowest = std::max(low, high + 1 - half), highestAllowed = std::min(high, low - 1 + half);
    const double guess = Guess();
    if (std::isnan(guess))
        return highestAllowed;
    // The highest quality expected to fit: the next one up is expected not to.
    const double bounded = std::clamp(guess, 0.0, 101.0);
    return std::clamp(static_cast<int>(std::floor(bounded + 1e-9)), lowest, highestAllowed);
}

void QualitySearch::Record(int quality, uint64_t bytes)
{
    seen_.push_back({quality, bytes});
    if (bytes <= target_)
        below_ = std::max(below_, quality);
    else
        above_ = std::min(above_, quality);
}
