// The search for the highest quality that fits a size: the right answer for every
// target, never more encodes than its bound, and few when its guesses are good.
#include "qualitySearch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace {

using SizeAt = std::function<uint64_t(int quality)>;

// Sizes as photos give them: about a power of libjpeg's table scale.
uint64_t PhotoLike(int q)
{
    const double scale = std::max(q < 50 ? 5000.0 / q : 200.0 - 2.0 * q, 1.0);
    return static_cast<uint64_t>(2e6 * std::pow(scale, -0.7));
}
// Flat stretches and sudden steps, which no smooth guess foresees.
uint64_t Stepped(int q) { return 1000 + 400 * static_cast<uint64_t>(q / 10) + (q == 100 ? 50000 : 0); }
// A size that does not always grow with the quality, as real encodes now and then do.
uint64_t Wobbly(int q) { return 5000 + 100 * static_cast<uint64_t>(q) + (q % 3 == 0 ? 250 : 0); }

struct Outcome {
    std::optional<int> fitting;
    std::set<int> probed;
    std::map<int, uint64_t> sizes;
    int probes = 0;
};

Outcome Search(int highest, uint64_t target, const SizeAt& sizeAt, std::optional<std::pair<int, uint64_t>> anchor)
{
    QualitySearch search(highest, target, anchor);
    Outcome o;
    while (const std::optional<int> q = search.Next()) {
        EXPECT_GE(*q, 1);
        EXPECT_LE(*q, highest);
        EXPECT_TRUE(o.probed.insert(*q).second) << "quality " << *q << " encoded twice";
        o.sizes[*q] = sizeAt(*q);
        search.Record(*q, o.sizes[*q]);
        if (o.probed.size() > 20)
            break;
    }
    o.fitting = search.Fitting();
    o.probes = search.Probes();
    return o;
}

} // namespace

// Every target from below quality 1's size to above the highest one's, for the
// ceilings that bound the count differently, with a good, a bad and no first guess.
TEST(QualitySearch, FindsTheBoundaryWithinSevenEncodes)
{
    const std::vector<std::pair<const char*, SizeAt>> models = {{"photo", PhotoLike}, {"stepped", Stepped},
                                                                {"wobbly", Wobbly}};
    for (const auto& [name, sizeAt] : models)
        for (const int highest : {1, 2, 50, 64, 65, 86, 100}) {
            std::set<uint64_t> targets = {0, 1};
            for (int q = 1; q <= highest; ++q)
                for (const int64_t d : {-1, 0, 1})
                    targets.insert(static_cast<uint64_t>(static_cast<int64_t>(sizeAt(q)) + d));
            const std::vector<std::optional<std::pair<int, uint64_t>>> anchors = {
                std::nullopt, std::pair<int, uint64_t>{92, sizeAt(92)}, std::pair<int, uint64_t>{10, 100000000}};
            for (const uint64_t target : targets)
                for (const auto& anchor : anchors) {
                    const Outcome o = Search(highest, target, sizeAt, anchor);
                    const std::string where = std::string(name) + " highest " + std::to_string(highest) + " target " +
                                              std::to_string(target) + (anchor ? " anchored" : "");
                    EXPECT_LE(o.probes, MaxQualityProbes) << where;
                    if (o.fitting) {
                        // It was encoded and fits; the quality above it was encoded and does not.
                        ASSERT_TRUE(o.sizes.count(*o.fitting)) << where;
                        EXPECT_LE(o.sizes.at(*o.fitting), target) << where;
                        if (*o.fitting < highest) {
                            ASSERT_TRUE(o.sizes.count(*o.fitting + 1)) << where;
                            EXPECT_GT(o.sizes.at(*o.fitting + 1), target) << where;
                        }
                    } else {
                        ASSERT_TRUE(o.sizes.count(1)) << where;
                        EXPECT_GT(o.sizes.at(1), target) << where;
                    }
                    if (name == std::string("photo") || name == std::string("stepped")) {
                        // Sizes that grow with the quality: the answer is the highest that fits.
                        std::optional<int> best;
                        for (int q = 1; q <= highest; ++q)
                            if (sizeAt(q) <= target)
                                best = q;
                        EXPECT_EQ(o.fitting, best) << where;
                    }
                }
        }
}

// With an anchor that tells the sizes well, the guesses settle targets in fewer
// encodes than a plain bisection (six or seven for a ceiling of 86), the usual ones
// (near the quality asked for) in five at most; a target met at the highest quality costs few too.
TEST(QualitySearch, GoodGuessesSaveEncodes)
{
    const std::pair<int, uint64_t> anchor{92, PhotoLike(92)};
    int total = 0, targets = 0;
    for (int q = 5; q <= 86; ++q) {
        const Outcome o = Search(86, PhotoLike(q) + 1, PhotoLike, anchor);
        EXPECT_EQ(o.fitting, q);
        if (q >= 60) {
            EXPECT_LE(o.probes, 5) << "quality " << q;
        }
        total += o.probes;
        ++targets;
    }
    EXPECT_LE(static_cast<double>(total) / targets, 5.5);
    EXPECT_LE(Search(86, PhotoLike(86) * 2, PhotoLike, anchor).probes, 2);
    EXPECT_LE(Search(60, PhotoLike(60) * 2, PhotoLike, anchor).probes, 1);
}
