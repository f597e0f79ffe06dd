#pragma once

#include "LogSpectrogram.h"

namespace SvAnalysis
{

/** Maps linear frames onto a log axis with the position tables kept between frames: they are
    rebuilt only when the note range, the bins per semitone, the frame's bin count or its sample
    rate change. Owned by one analyser; one thread at a time per object, objects share nothing.
*/
class LogSpectrumTransformer
{
public:
    /** The same mapping as LogSpectrogram (frame, midiRange, binsPerSemitone). */
    LogSpectrogram toLogSpectrum (const RealFrame& frame, juce::Range<int> midiRange, int binsPerSemitone);

    /** Rebuilds the tables unless they already fit these parameters. */
    void cacheMappings (juce::Range<int> midiRange, int binsPerSemitone, const RealFrame& frame);

    const std::vector<float>& getLinearToLog() const noexcept { return linearToLog; }
    const std::vector<float>& getLogToLinear() const noexcept { return logToLinear; }

private:
    juce::Range<int> midiRange;
    int binsPerSemitone = 0;
    int numLinearBins = -1;
    int frameSize = 0;
    FrameFormat format = FrameFormat::withoutDc;
    double sampleRate = 0.0;
    std::vector<float> linearToLog;
    std::vector<float> logToLinear;
};

} // namespace SvAnalysis
