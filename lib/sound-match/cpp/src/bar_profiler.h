#pragma once

#include "harmony_maths.h"

#include <array>
#include <vector>

namespace soundmatch
{

/** Folds per-frame note posteriors (88 a frame, MIDI 21 up, at the pitch model's 86.58
    frames a second) into one pitch-class profile per musical bar, choosing the number of bars
    from the clip's duration and tempo. Profiles sum to 1 or are all zero. Immutable after
    construction; any thread. */
class BarProfiler
{
public:
    struct Options
    {
        float posteriorThreshold = 0.2f; ///< posteriors below it are ignored
    };

    BarProfiler() = default;
    explicit BarProfiler (Options optionsToUse) : options (optionsToUse) {}

    /** The allowed count (1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48) nearest in ratio to the clip's
        bars of four beats, or 4 when none lies within 12 %, or tempo or duration is not
        positive. */
    static int barCount (double durationSeconds, double bpm);

    /** One profile per bar, barCount of them; frames at or past the end of the last bar are
        dropped. */
    std::vector<BarProfile> fromPosteriors (const float* posteriors, int frames, double durationSeconds,
                                            double bpm) const;

    /** Exactly four bars: the first four, repeated from the start when fewer; zeros when none. */
    static std::array<BarProfile, 4> firstFour (const std::vector<BarProfile>& bars);

private:
    Options options;
};

} // namespace soundmatch
