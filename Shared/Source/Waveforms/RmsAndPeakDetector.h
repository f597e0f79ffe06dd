#pragma once

/** A level detector: a leaky mean square normalised by its gain, with the largest normalised
    mean square and the largest absolute sample seen since each was last read. The waveform
    analyser runs one per frequency band. One thread. */
class RmsAndPeakDetector
{
public:
    /** Sets the smoothing for a window of windowMs at sampleRate and rescales the state so the
        normalised level is unchanged. */
    void update_parameters (float windowMs, float sampleRate);
    /** The mean-square state back to 0; the maxima stay. */
    void reset() noexcept { state = 0.0f; }

    void process_single_sample (float x) noexcept
    {
        state = (x * x + state) * coefficient;
        const float normalised = state / gain;
        if (normalised > maxMeanSquare)
            maxMeanSquare = normalised;
        const float magnitude = x < 0.0f ? -x : x;
        if (magnitude > maxPeak)
            maxPeak = magnitude;
    }
    /** A count below 1 does nothing. */
    void process_block (const float* samples, int count) noexcept;

    /** The smoothing coefficient for a window of windowMs at sampleRate. */
    static float coefficientFor (float windowMs, float sampleRate);
    /** The gain that normalises the mean square for that coefficient (computed in double). */
    static float gainFor (float coefficient);
    /** 10 log10 of a normalised mean square, at least -85; -85 for 0. */
    static float meanSquareToDb (float meanSquare);

    /** Each getter clears the maximum it reads. */
    float get_max_rms_db() noexcept;
    float get_max_ms_gain() noexcept;
    float get_max_peak() noexcept;
    float get_max_peak_db() noexcept;

private:
    float state = 0.0f;
    float coefficient = 0.0f;
    float gain = 0.0f;
    float maxMeanSquare = 0.0f;
    float maxPeak = 0.0f;
};
