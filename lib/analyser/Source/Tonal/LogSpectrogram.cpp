/*
 * Resamples a linear FFT frame onto an axis with equal steps per semitone. computeMappings derives
 * two position tables from the frame's size, rate and format; mapFrame uses the first to
 * interpolate the low notes and the second to spread each higher linear bin over two log bins. The
 * tables must fit the frame being mapped, and the upper bins are added to, so mapFrame expects a
 * spectrum still full of zeros.
 */
#include "LogSpectrogram.h"

#include <cmath>
#include <limits>

namespace SvAnalysis
{

// The bins per semitone are clamped to 1 in both places, since they are a divisor later and must
// agree with the array's size. A range of 0 to 100 at three bins gives 300 zeros.
LogSpectrogram::LogSpectrogram (juce::Range<int> range, int bins)
    : midiRange (range), binsPerSemitone (std::max (bins, 1)),
      magnitudes ((size_t) std::max (0, range.getLength() * std::max (bins, 1)), 0.0f)
{
}

LogSpectrogram::LogSpectrogram (const RealFrame& frame, juce::Range<int> range, int bins) : LogSpectrogram (range, bins)
{
    std::vector<float> logToLinear, linearToLog;
    computeMappings (frame, logToLinear, linearToLog);
    mapFrame (frame, logToLinear, linearToLog);
}

float LogSpectrogram::frequencyToBin (float frequency) const noexcept
{
    return (12.0f * std::log2 (frequency / 440.0f) + 69.0f - (float) midiRange.getStart()) * (float) binsPerSemitone;
}

float LogSpectrogram::binToFrequency (float bin) const noexcept
{
    return 440.0f * std::pow (2.0f, (bin / (float) binsPerSemitone + (float) midiRange.getStart() - 69.0f) / 12.0f);
}

float LogSpectrogram::binToMidiNote (float bin) const noexcept
{
    return bin / (float) binsPerSemitone + (float) midiRange.getStart();
}

float LogSpectrogram::midiNoteToBin (float note) const noexcept
{
    return (note - (float) midiRange.getStart()) * (float) binsPerSemitone;
}

float LogSpectrogram::getMagnitudeSafe (int bin) const noexcept
{
    return bin >= 0 && bin < size() ? magnitudes[(size_t) bin] : 0.0f;
}

float LogSpectrogram::getMagnitudeAtBin (float bin) const noexcept
{
    // Floor, unlike a cast, keeps the fraction from going negative: position -0.25 gives index -1
    // and fraction 0.75, so three quarters of bin 0.
    const float lower = std::floor (bin);
    const float fraction = bin - lower;
    const int index = (int) lower;
    return getMagnitudeSafe (index) * (1.0f - fraction) + getMagnitudeSafe (index + 1) * fraction;
}

float LogSpectrogram::getMagnitudeAtFrequency (float frequency) const noexcept
{
    return getMagnitudeAtBin (frequencyToBin (frequency));
}

float LogSpectrogram::getMax() const noexcept
{
    float largest = std::numeric_limits<float>::min();
    for (float m : magnitudes)
        if (m > largest)
            largest = m;
    return largest;
}

float LogSpectrogram::sum() const noexcept
{
    float total = 0.0f;
    for (float m : magnitudes)
        total += m;
    return total;
}

void LogSpectrogram::computeMappings (const RealFrame& frame, std::vector<float>& logToLinear,
                                      std::vector<float>& linearToLog) const
{
    const float n = (float) frame.frameSize;
    const float sampleRate = (float) frame.sampleRate;
    // Without DC, element 0 holds FFT bin 1, so positions move down by one: 440 Hz in 2048 points
    // at 5,512.5 Hz is at 163.47, or 162.47 without DC.
    const bool withoutDc = frame.format == FrameFormat::withoutDc;

    logToLinear.clear();
    logToLinear.reserve ((size_t) size());
    for (int j = 0; j < size(); ++j)
        logToLinear.push_back (n * binToFrequency ((float) j) / sampleRate - (withoutDc ? 1.0f : 0.0f));

    linearToLog.clear();
    linearToLog.reserve ((size_t) std::max (frame.numBins, 0));
    for (int i = 0; i < frame.numBins; ++i)
        linearToLog.push_back (frequencyToBin (sampleRate * (float) (withoutDc ? i + 1 : i) / n));
}

void LogSpectrogram::mapFrame (const RealFrame& frame, const std::vector<float>& logToLinear,
                               const std::vector<float>& linearToLog)
{
    const int numLogBins = size();
    const int numLinearBins = std::max (frame.numBins, 0);

    if (numLogBins == 0 || frame.data == nullptr || frame.frameSize <= 0 || frame.sampleRate <= 0.0)
        return;

    // Positions outside the frame read as 0 rather than past its ends.
    auto bin = [&] (int i) { return i >= 0 && i < numLinearBins ? frame.data[i] : 0.0f; };

    const float linearWidth = (float) frame.sampleRate / (float) frame.frameSize;
    // Here neighbouring log bins lie one linear bin apart. For 2048 points at 5,512.5 Hz and three
    // bins a semitone that is 2.69 / 0.01944, about 138 Hz, or bin 146 when the range starts at
    // note 0.
    const float crossoverFrequency = linearWidth / (std::pow (2.0f, 1.0f / (12.0f * (float) binsPerSemitone)) - 1.0f);
    const int crossover = juce::jlimit (0, numLogBins, (int) std::floor (frequencyToBin (crossoverFrequency)));

    for (int j = 0; j < crossover; ++j)
    {
        const float x = logToLinear[(size_t) j];
        const int m = (int) std::floor (x);
        const float mu = x - (float) m;
        const float y0 = bin (m - 1), y1 = bin (m), y2 = bin (m + 1), y3 = bin (m + 2);
        // The cubic meets y1 at mu = 0 and y2 at mu = 1 but can dip below zero between them: 1, 0,
        // 0, 1 gives -0.25 halfway, hence the clamp.
        const float a0 = y3 - y2 - y0 + y1;
        const float value = a0 * mu * mu * mu + (y0 - y1 - a0) * mu * mu + (y2 - y0) * mu + y1;
        magnitudes[(size_t) j] = std::max (value, 0.0f);
    }

    // p(c + 1) may lie past the log axis; it is computed on the spot rather than read past the table.
    const float firstLinear =
        crossover + 1 < numLogBins
            ? logToLinear[(size_t) crossover + 1]
            : (float) frame.frameSize * binToFrequency ((float) crossover + 1.0f) / (float) frame.sampleRate -
                  (frame.format == FrameFormat::withoutDc ? 1.0f : 0.0f);
    const int startBin = std::max (0, (int) std::floor (firstLinear));

    for (int i = startBin; i < numLinearBins; ++i)
    {
        const float x = linearToLog[(size_t) i];
        const int m = (int) std::floor (x);
        // Positions rise with i, so no later bin fits either. The last log bin is ruled out as m
        // because m + 1 is written too.
        if (m >= numLogBins - 1)
            break;
        if (m < 0)
            continue;
        const float mu = x - (float) m;
        // The weights add up to 1, so the bin's whole value is kept: position 150.25 gives 0.75 of
        // it to bin 150 and 0.25 to bin 151.
        magnitudes[(size_t) m] += (1.0f - mu) * frame.data[i];
        magnitudes[(size_t) m + 1] += mu * frame.data[i];
    }
}

} // namespace SvAnalysis
