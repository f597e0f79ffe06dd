#pragma once

#include <array>
#include <cstdint>

/** Which analysis feature each measured audio attribute takes its value from. */
namespace AudioFeatureMappings
{
struct FeatureMapping
{
    int32_t audioAttribute;
    int32_t featureType;
    bool forOtherSounds;
    bool forLoops;
};

/** Walked in order: a loop file reads forLoops, any other file forOtherSounds.
    Swing and rhythmic density mean something only for loops. */
inline constexpr std::array<FeatureMapping, 22> directFeatureMappings { {
    { 0, 4, true, true },     // analysisVersion
    { 1, 2, true, true },     // sampleRate
    { 2, 6, true, true },     // fileDuration
    { 3, 3, true, true },     // numChannels
    { 4, 8, true, true },     // startTime
    { 5, 9, true, true },     // endTime
    { 6, 7, true, true },     // lengthExcludingSilence
    { 7, 10, true, true },    // oneShotAttackTime
    { 8, 11, true, true },    // oneShotDecayTime
    { 9, 21, true, true },    // peakLevel
    { 10, 23, true, true },   // averageRMS
    { 11, 24, true, true },   // maximumRMS
    { 12, 26, true, true },   // stereoWidth
    { 13, 29, true, true },   // transientStrength
    { 14, 31, true, true },   // thumpStrength
    { 15, 33, true, true },   // spectralCentroid
    { 16, 60, true, true },   // bassProportion
    { 17, 61, true, true },   // trebleProportion
    { 18, 62, true, true },   // rolloffLF
    { 19, 65, true, true },   // rolloffHF
    { 20, 223, false, true }, // swing
    { 21, 224, false, true }, // rhythmicDensity
} };
} // namespace AudioFeatureMappings
