#pragma once

#include "harmony_maths.h"

#include <array>
#include <vector>

namespace soundmatch
{

/** The scores of the twelve upward transpositions of a candidate, and the first best. */
struct TransposeHeatmap
{
    std::array<float, 12> scores{};
    int best = 0;
};

/** Scores the 12 transpositions of a candidate's bar profiles against a reference's, either
    musically (how well each candidate bar fits the chord root of the reference bar it meets,
    less its clashes) or by plain profile similarity. Immutable after construction: its
    operations may run concurrently. */
class TransposeScorer
{
public:
    struct MusicalWeights
    {
        float fit = 1.0f;
        float negativeFit = 1.0f;
        float barClash = 1.0f;
        float globalClash = 0.5f;
        float worstBar = 1.0f;
    };

    struct Options
    {
        int method = 0; ///< 0 musical, anything else similarity
        MusicalWeights weights;
        float heatFloor = -1.0f;
    };

    /** Double-precision bars, tiled to a common length. */
    using Bar = std::array<double, 12>;

    TransposeScorer() = default;
    explicit TransposeScorer (Options optionsToUse) : options (optionsToUse) {}

    const Options& getOptions() const noexcept { return options; }

    TransposeHeatmap score (const std::vector<BarProfile>& reference, const std::vector<BarProfile>& candidate) const;

    /** The musical score of already transposed candidate bars; roots holds one entry per tiled
        bar (-1 for a bar without a root). */
    double musical (const std::vector<BarProfile>& reference, const std::vector<int>& roots,
                    const std::vector<BarProfile>& candidate) const;

    /** The mean cosine of the tiled bars where both sides sound, or 0. */
    static double similarity (const std::vector<BarProfile>& reference, const std::vector<BarProfile>& candidate);

    /** (x - floor) / (1 - floor), limited to 0 .. 1. */
    float toHeat (double x) const;

    /** Both lists repeated to the least common multiple of their lengths; when either is
        empty, max(sizes, 1) silent bars each. */
    static void tileToCommon (const std::vector<BarProfile>& a, const std::vector<BarProfile>& b,
                              std::vector<Bar>& tiledA, std::vector<Bar>& tiledB);

private:
    Options options;
};

} // namespace soundmatch
