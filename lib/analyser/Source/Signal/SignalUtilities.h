#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace SvAnalysis
{

/** True when no sample of any channel in start .. start + length - 1 is louder (in absolute
    value) than threshold. A range beyond the buffer's end, an empty buffer or a negative length
    counts as silent.
*/
bool checkForSilence (const juce::AudioBuffer<float>& buffer, int start, int length, float threshold);

/** Root mean square over every sample of every channel; 0 for an empty buffer. */
float getRms (const juce::AudioBuffer<float>& buffer);

/** True when the word is one of the 21 note names A .. G with an optional # or b, ignoring case. */
bool isNoteName (const juce::String& word);

} // namespace SvAnalysis
