#pragma once

#include "FrameFeatureType.h"

#include <juce_core/juce_core.h>

#include <map>

namespace SvAnalysis
{

/** Ids of the file features, the keys of a file-feature map. They are stored with analyses
    (archive, binary records), so they never change. Only the ids the code names directly are
    listed; every id from 0 to 225 is valid.
*/
enum class FeatureType : int
{
    fileName = 0,
    fileFormat = 1,
    sampleRate = 2,
    numChannels = 3,
    analyserVersion = 4,
    lengthIsBpmAligned = 5,
    duration = 6,
    durationExSilence = 7,
    startTime = 8,
    endTime = 9,
    attackTime = 10,
    decayTime = 11,
    peakLevel = 21,
    energyBand1 = 89,
    mfcc1 = 107,
    chromaA = 159,
    swing = 223,
    rhythmicDensity = 224,
    frameData = 225
};

constexpr int numFeatureTypes = 226;

constexpr FeatureType featureId (int id) noexcept
{
    return static_cast<FeatureType> (id);
}

/** A file's features: texts for ids 0 and 1, an int for 3, an object for 225, doubles otherwise. */
using FeatureMap = std::map<FeatureType, juce::var>;

/** The display name of a file feature; throws std::out_of_range for an id outside 0 .. 225. */
juce::String getNameOfFeature (FeatureType id);

/** The id whose display name equals name exactly (case and blanks count). Returns false and leaves
    feature unchanged when no feature has that name. Safe to call from any number of threads.
    @see getNameOfFeature
*/
bool stringToFeature (const juce::String& name, FeatureType& feature);

/** The display name of a per-frame series; throws std::out_of_range for an unknown id. */
juce::String getNameOfFrameFeature (FrameFeatureType id);

} // namespace SvAnalysis
