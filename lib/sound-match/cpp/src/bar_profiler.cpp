/*
 * Turns per-frame note posteriors into one 12-value pitch-class profile per bar. barCount settles
 * how many equal bars the duration is split into, fromPosteriors adds each frame to its bar and
 * scales the sums, and firstFour fits the bars to four slots.
 */
#include "bar_profiler.h"

#include <cmath>

namespace soundmatch
{

namespace
{
constexpr int kNoteBins = 88;
constexpr int kLowestNote = 21;
constexpr double kFramesPerSecond = 86.58057736975998;
constexpr int kChoices[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48};
} // namespace

int BarProfiler::barCount (double duration, double bpm)
{
    if (! (bpm > 0.0) || ! (duration > 0.0))
        return 4;

    // A bar lasts four beats: 8 s at 120 bpm gives 8 / 2 = 4 bars.
    const double bars = duration / (240.0 / bpm);
    int best = 1;
    double error = std::abs (std::log (bars / 1.0));
    for (int c : kChoices)
    {
        const double e = std::abs (std::log (bars / c));
        if (e < error)
        {
            error = e;
            best = c;
        }
    }

    // 5 bars land nearest to 6 by log ratio, but 5 / 6 is 17% off, so the result is 4.
    const double off = std::abs (bars / best - 1.0);
    if (std::isnan (off) || off > 0.12)
        return 4;
    return best;
}

std::vector<BarProfile> BarProfiler::fromPosteriors (const float* posteriors, int frames, double duration,
                                                     double bpm) const
{
    const int n = barCount (duration, bpm);
    std::vector<BarProfile> bars ((size_t) n, BarProfile{});
    const double barLength = duration / n;

    for (int f = 0; f < frames && posteriors != nullptr; ++f)
    {
        const double t = f / kFramesPerSecond;
        const double position = barLength > 0.0 ? t / barLength : 0.0;
        // Drops frames at or past the end, which would index beyond the last bar.
        if (! (position < (double) n))
            continue;
        const int index = (int) position;

        BarProfile frame{};
        const float* row = posteriors + (size_t) f * kNoteBins;
        // Octaves fold together: bin 0 is note 21 and adds to class 9, bin 3 to class 0.
        for (int k = 0; k < kNoteBins; ++k)
            if (row[k] >= options.posteriorThreshold) // NaN compares false and adds nothing
                frame[(size_t) ((k + kLowestNote) % 12)] += row[k];

        auto& bar = bars[(size_t) index];
        for (size_t i = 0; i < bar.size(); ++i)
            bar[i] += frame[i];
    }

    for (auto& bar : bars)
    {
        // A bar with no counted notes stays all zero instead of being divided by 0.
        const float total = harmony::sum12 (bar);
        if (total > 0.0f)
            for (auto& v : bar)
                v /= total;
    }
    return bars;
}

std::array<BarProfile, 4> BarProfiler::firstFour (const std::vector<BarProfile>& bars)
{
    std::array<BarProfile, 4> four{};
    if (bars.empty())
        return four;
    // Short lists repeat: 3 bars give 0, 1, 2, 0.
    for (size_t i = 0; i < four.size(); ++i)
        four[i] = bars[i % bars.size()];
    return four;
}

} // namespace soundmatch
