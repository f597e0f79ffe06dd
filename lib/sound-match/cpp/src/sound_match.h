#pragma once

#include "bar_profiler.h"

#include <array>

namespace soundmatch
{

constexpr int kHarmonyVectorSize = 192; ///< 12 pitch-class blocks of 16 floats
using HarmonyVector = std::array<float, kHarmonyVectorSize>;

/** The harmony decoder: weight (bar b, relative pitch class j, output k) at (b × 12 + j) × 8 + k,
    then the 8 biases at 384 + k. */
extern const std::array<float, 392> kHarmonyDecoderW;

/** Which two slots of every block carry each of the four bars' own values. */
constexpr int kFrameSlots[4][2] = {{1, 13}, {3, 15}, {2, 14}, {0, 12}};

/** Turns four bar profiles into one 192-float harmony vector: block p reads the bars relative to
    pitch class p through the same decoder, so rotating the bars by s semitones (without
    enrichment) moves block p to block (p + s) mod 12. Bars are scaled to a peak of 1 first; with
    enrichStrength above 0, thin bars are filled with the chord tones the estimated key implies.
    Both operations are const and read only constant tables: a builder may be shared by threads. */
class QueryVectorBuilder
{
public:
    float enrichStrength = 0.0f;
    float posteriorThreshold = 0.2f; ///< handed to the bar profiler by buildFromPosteriors

    HarmonyVector buildFromBars (const std::array<BarProfile, 4>& bars) const;

    /** Bar profiles from frames × 88 note posteriors (BarProfiler with posteriorThreshold),
        their first four, and buildFromBars of them. */
    HarmonyVector buildFromPosteriors (const float* posteriors, int frames, double durationSeconds, double bpm) const;
};

/** The steps of buildFromBars, visible for their tests. */
namespace query
{
struct Key
{
    int tonic = -1; ///< pitch class, -1 = none
    bool minor = false;
    float score = 0.0f;
};

enum class Scale
{
    naturalMinor = 0,
    major = 1
};

extern const std::array<float, 12> kKsMajor;
extern const std::array<float, 12> kKsMinor;

void peakNormalise (std::array<BarProfile, 4>& bars);
float mean (const BarProfile& p);
const std::array<int, 7>& scaleSteps (Scale scale);
/** 2 both thirds above the tonic present, 0 only the minor third, 1 only the major, -1 neither. */
int thirdIn (const std::array<bool, 12>& present, int tonic);
Key estimateKey (const BarProfile& p);
/** Per pitch class: 1 third and fifth, 0.7 seventh, 0.3 the other scale steps, -1 untouched. */
std::array<float, 12> scaleReach (int root, int tonic, Scale scale);
void enrichFrames (std::array<BarProfile, 4>& bars, float strength);
} // namespace query

} // namespace soundmatch
