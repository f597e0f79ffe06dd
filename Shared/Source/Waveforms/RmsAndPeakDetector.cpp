/*
 * Measures a signal's level with a decaying sum of squared samples, which is divided by the sum's
 * steady-state gain and converted to decibels; reading a maximum also restarts its measurement.
 */
#include "Waveforms/RmsAndPeakDetector.h"

#include <algorithm>
#include <cmath>
#include <utility>

float RmsAndPeakDetector::coefficientFor (float windowMs, float sampleRate)
{
    // The state halves over one window: 10 ms at 48000 Hz is 480 samples, so the coefficient is
    // 2^(-1/480), about 0.99856.
    return std::pow (2.0f, -1.0f / (windowMs / 1000.0f * sampleRate));
}

float RmsAndPeakDetector::gainFor (float coefficient)
{
    // Sum of the series a + a^2 + ..., so a constant input normalises to its own square; a = 0.5
    // gives 1.
    return (float) (1.0 / (1.0 / (double) coefficient - 1.0));
}

float RmsAndPeakDetector::meanSquareToDb (float meanSquare)
{
    return meanSquare > 0.0f ? std::max (20.0f * std::log10 (meanSquare), -170.0f) * 0.5f : -85.0f;
}

void RmsAndPeakDetector::update_parameters (float windowMs, float sampleRate)
{
    coefficient = coefficientFor (windowMs, sampleRate);
    const auto newGain = gainFor (coefficient);
    // Before the first call the gain is 0, so dividing by it is skipped.
    state = (gain > 0.0f ? state / gain : state) * newGain;
    gain = newGain;
}

void RmsAndPeakDetector::process_block (const float* samples, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        process_single_sample (samples[i]);
}

float RmsAndPeakDetector::get_max_rms_db() noexcept
{
    return meanSquareToDb (get_max_ms_gain());
}

float RmsAndPeakDetector::get_max_ms_gain() noexcept
{
    return std::exchange (maxMeanSquare, 0.0f);
}

float RmsAndPeakDetector::get_max_peak() noexcept
{
    return std::exchange (maxPeak, 0.0f);
}

float RmsAndPeakDetector::get_max_peak_db() noexcept
{
    const float value = get_max_peak();
    return value > 0.0f ? std::max (20.0f * std::log10 (value), -100.0f) : -100.0f;
}
