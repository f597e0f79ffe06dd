#pragma once

#include "../Spectral/FFTData.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace SvAnalysis
{

/** One spectrum on a musical frequency axis: a range of MIDI notes (start inclusive, end
    exclusive) divided into a fixed number of bins per semitone. Bin b is centred on note
    start + b / binsPerSemitone; note 69 is 440 Hz. A plain value, one thread at a time.
*/
class LogSpectrogram
{
public:
    LogSpectrogram (juce::Range<int> midiRange, int binsPerSemitone);

    /** Maps a magnitude or power frame onto the log axis: log bins narrower than a linear bin
        are interpolated, wider ones collect the linear bins they cover. Bins the frame does
        not have read as 0.
    */
    LogSpectrogram (const RealFrame& frame, juce::Range<int> midiRange, int binsPerSemitone);

    juce::Range<int> getMidiRange() const noexcept { return midiRange; }
    int getBinsPerSemitone() const noexcept { return binsPerSemitone; }
    int size() const noexcept { return (int) magnitudes.size(); }

    float frequencyToBin (float frequency) const noexcept;
    float binToFrequency (float bin) const noexcept;
    float binToMidiNote (float bin) const noexcept;
    float midiNoteToBin (float note) const noexcept;

    /** The magnitude of a bin, or 0 outside the spectrum. */
    float getMagnitudeSafe (int bin) const noexcept;

    /** Linear interpolation between the two bins around a fractional position. */
    float getMagnitudeAtBin (float bin) const noexcept;
    float getMagnitudeAtFrequency (float frequency) const noexcept;

    /** The largest magnitude, never below the smallest positive normal float; NaN is passed over. */
    float getMax() const noexcept;

    /** The sum of all magnitudes, in single precision. */
    float sum() const noexcept;

    float& operator[] (int bin) noexcept { return magnitudes[(size_t) bin]; }
    float operator[] (int bin) const noexcept { return magnitudes[(size_t) bin]; }

    std::vector<float>& getMagnitudes() noexcept { return magnitudes; }
    const std::vector<float>& getMagnitudes() const noexcept { return magnitudes; }

    /** Fills the log bins from a frame, given the linear position p(j) of every log bin and
        the log position q(i) of every linear bin (as the frame's own mapping computes them).
        Shared by the frame constructor and the cached transformer.
    */
    void mapFrame (const RealFrame& frame, const std::vector<float>& logToLinear,
                   const std::vector<float>& linearToLog);

    /** The linear position of every log bin and the log position of every linear bin of a frame. */
    void computeMappings (const RealFrame& frame, std::vector<float>& logToLinear,
                          std::vector<float>& linearToLog) const;

private:
    juce::Range<int> midiRange;
    int binsPerSemitone;
    std::vector<float> magnitudes;
};

} // namespace SvAnalysis
