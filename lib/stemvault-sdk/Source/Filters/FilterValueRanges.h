#pragma once

#include <juce_core/juce_core.h>

namespace svsdk
{
/** The named value ranges of the search filters' sliders. Each is built once, on first use, and
    is read-only afterwards; they are functions rather than globals so that other static tables
    (the audio attribute definitions) can copy them safely while the process starts. */
const juce::NormalisableRange<float>& versionRange();
const juce::NormalisableRange<float>& centroidRange();
const juce::NormalisableRange<float>& frequencyRange();
const juce::NormalisableRange<float>& sampleRateRange();
const juce::NormalisableRange<float>& lengthRange();
const juce::NormalisableRange<float>& numChannelsRange();
const juce::NormalisableRange<float>& timeRange();
const juce::NormalisableRange<float>& attackDecayTimeRange();
const juce::NormalisableRange<float>& levelRange();
const juce::NormalisableRange<float>& percentageRange();
const juce::NormalisableRange<float>& percentageLogRange();
} // namespace svsdk
