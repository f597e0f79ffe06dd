#pragma once

#include <juce_core/juce_core.h>

namespace SvAnalysis
{
/** The key of one analysed file, and the name tables the key tagger shares. A plain value. */
struct KeyInfo
{
    int rootPitchClass = 0;         ///< 0..11, index into noteNames
    bool isConclusive = false;      ///< the key may be used
    int mode = 0;                   ///< 0 none, 1 major, 2 minor; index into typeNames
    float probability = 0.0f;       ///< the detector's probability of its best key
    float tuningFrequency = 440.0f; ///< concert pitch in Hz

    static const juce::StringArray noteNames;
    static const juce::StringArray typeNames;

    /** The root's name, followed by " Major" or " Minor" when the mode is known: "A Minor", "C". */
    juce::String getName() const;
};
} // namespace SvAnalysis
