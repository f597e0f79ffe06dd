#pragma once

#include "bar_profiler.h"
#include "transpose_scorer.h"

#include <memory>
#include <vector>

namespace basic_pitch
{
class InferenceSession;
class InferenceBackend;
} // namespace basic_pitch

namespace soundmatch
{

/** A view of caller-owned interleaved audio: channel c of frame f at data[f × channels + c]. */
struct AudioBlock
{
    const float* data = nullptr;
    int channels = 0;
    int frames = 0;
    double sampleRate = 0.0; ///< Hz
    double bpm = 0.0;        ///< the clip's tempo, 0 or less when unknown

    double durationSeconds() const noexcept { return sampleRate > 0.0 ? frames / sampleRate : 0.0; }
};

/** Turns audio into bar profiles (mono mix, 22,050 Hz, pitch transcription, one pitch-class
    profile per bar) and scores transpositions with its scorer. Owns one pitch model session,
    made by the constructor: owners keep an analyser and reuse it. One thread at a time; the
    session's errors (std::runtime_error) pass through profile and the block form of score. */
class TransposeAnalyser
{
public:
    TransposeAnalyser();
    explicit TransposeAnalyser (TransposeScorer::Options options);
    /** An analyser over another transcription backend (a test's fake, for one). */
    TransposeAnalyser (TransposeScorer::Options options, std::unique_ptr<basic_pitch::InferenceBackend> backend);
    ~TransposeAnalyser();

    /** The block mixed to mono and resampled to 22,050 Hz: trunc(frames × 22,050 / rate + 0.5)
        samples, of which those the converter never released stay 0. A block at 22,050 Hz,
        below 1 Hz, or without channels or data is only mixed (silence of its length). */
    static std::vector<float> monoAt22050 (const AudioBlock& block);

    /** barCount bars (at least one), or none when there is nothing to profile. */
    std::vector<BarProfile> profile (const AudioBlock& block);

    /** Profiles the reference, then the candidate, and scores them. */
    TransposeHeatmap score (const AudioBlock& reference, const AudioBlock& candidate);
    TransposeHeatmap score (const std::vector<BarProfile>& reference, const std::vector<BarProfile>& candidate) const;

private:
    TransposeScorer scorer;
    BarProfiler profiler;
    std::unique_ptr<basic_pitch::InferenceSession> session;
};

} // namespace soundmatch
