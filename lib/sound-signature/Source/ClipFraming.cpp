/*
 * Turns raw channels into one mono clip of fixed level and supplies the time grid and vector
 * helpers that the harmony and rhythm code share. Both take the clip from makeMonoClip, get the
 * bar length from getBarSeconds and the number of grid units from countUnits. Their values per
 * unit then pass through foldUnitsToSlots, and the finished vector through normaliseInPlace.
 */
#include "ClipFraming.h"

#include <cmath>

namespace SvSignature
{

MonoClip makeMonoClip (const float* const* channels, uint32_t numChannels, uint64_t numSamples, double sampleRate)
{
    MonoClip clip;
    clip.sampleRate = sampleRate;
    clip.seconds = (double) numSamples / sampleRate;
    clip.samples.setSize (1, (int) numSamples);
    float* mono = clip.samples.getWritePointer (0);

    // The caller must rule out zero channels, zero samples and a zero rate, since each is a
    // divisor in this function.
    const double channelScale = 1.0 / (double) numChannels;
    double sum = 0.0;
    for (uint64_t i = 0; i < numSamples; ++i)
    {
        double value = 0.0;
        for (uint32_t c = 0; c < numChannels; ++c)
        {
            const float sample = channels[c][i];
            if (std::isfinite (sample))
                value += sample;
        }
        mono[i] = (float) (value * channelScale);
        sum += mono[i];
    }

    const float mean = (float) (sum / (double) numSamples);
    float peak = 0.0f;
    for (uint64_t i = 0; i < numSamples; ++i)
    {
        mono[i] -= mean;
        peak = std::max (peak, std::abs (mono[i]));
    }

    // Below this the clip is rounding noise of a constant, not sound.
    clip.silent = ! (peak > 1.0e-7f);
    if (clip.silent)
        clip.samples.clear();
    else
        juce::FloatVectorOperations::multiply (mono, 1.0f / peak, (int) numSamples);
    return clip;
}

double getBarSeconds (double bpm, double clipSeconds)
{
    const double fourBars = clipSeconds / 4.0;
    if (! std::isfinite (bpm) || bpm <= 0.0)
        return fourBars;
    const double bar = 240.0 / bpm;
    // Tempi far outside music (under 10 or over 1,000 beats a minute) are not a grid either.
    if (bpm < 10.0 || bpm > 1000.0)
        return fourBars;
    return bar;
}

int countUnits (double clipSeconds, double unitSeconds)
{
    if (! (unitSeconds > 0.0))
        return 1;
    // A clip of 8.6 s with bars of 2 s gives 4.3, so 4 units; callers clamp what lies beyond the
    // last one.
    return std::max (1, (int) std::lround (clipSeconds / unitSeconds));
}

std::vector<double> foldUnitsToSlots (const std::vector<double>& units, int slots)
{
    std::vector<double> result ((size_t) slots, 0.0);
    std::vector<int> counts ((size_t) slots, 0);
    if (units.empty())
        return result;

    for (size_t i = 0; i < units.size(); ++i)
    {
        result[i % (size_t) slots] += units[i];
        ++counts[i % (size_t) slots];
    }
    // Ascending order matters: a slot without units copies one that already holds its mean, so 3
    // units on 4 slots put slot 0 into slot 3.
    for (size_t j = 0; j < (size_t) slots; ++j)
        result[j] = counts[j] > 0 ? result[j] / counts[j] : result[j % units.size()];
    return result;
}

void normaliseInPlace (std::vector<float>& values)
{
    double sum = 0.0;
    for (float v : values)
        sum += (double) v * v;
    if (! (sum > 0.0))
        return;
    const double scale = 1.0 / std::sqrt (sum);
    for (float& v : values)
        v = (float) (v * scale);
}

} // namespace SvSignature
