#include "LogSpectrumTransformer.h"

namespace SvAnalysis
{

void LogSpectrumTransformer::cacheMappings (juce::Range<int> range, int bins, const RealFrame& frame)
{
    // The frame size and format also move the positions, so they are part of the key.
    if (range == midiRange && bins == binsPerSemitone && frame.numBins == numLinearBins &&
        frame.sampleRate == sampleRate && frame.frameSize == frameSize && frame.format == format)
        return;

    midiRange = range;
    binsPerSemitone = bins;
    numLinearBins = frame.numBins;
    frameSize = frame.frameSize;
    format = frame.format;
    sampleRate = frame.sampleRate;

    LogSpectrogram (range, bins).computeMappings (frame, logToLinear, linearToLog);
}

LogSpectrogram LogSpectrumTransformer::toLogSpectrum (const RealFrame& frame, juce::Range<int> range, int bins)
{
    cacheMappings (range, bins, frame);
    LogSpectrogram result (range, bins);
    result.mapFrame (frame, logToLinear, linearToLog);
    return result;
}

} // namespace SvAnalysis
