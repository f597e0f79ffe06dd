#include "KeyInfo.h"

namespace SvAnalysis
{
const juce::StringArray KeyInfo::noteNames{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const juce::StringArray KeyInfo::typeNames{"", "Major", "Minor"};

juce::String KeyInfo::getName() const
{
    // Out-of-range values are not produced by the analyser; they give an empty part, not a crash.
    juce::String name = noteNames[rootPitchClass];
    if (mode != 0 && typeNames[mode].isNotEmpty())
        name << " " << typeNames[mode];
    return name;
}
} // namespace SvAnalysis
