/*
 * Takes interleaved audio through a mono mix, resampling and the pitch model to bar profiles, and
 * hands two sets of profiles to the scorer. The session and its model are reused for both clips,
 * one after the other. Blocks that yield no samples or an unexpected number of note bins give an
 * empty profile list.
 */
#include "transpose_analyser.h"

#include "SampleRateConverter.h"
#include "basic_pitch.h"

#include <cmath>

namespace soundmatch
{

namespace
{
constexpr int kModelRate = 22050;
} // namespace

TransposeAnalyser::TransposeAnalyser() : TransposeAnalyser (TransposeScorer::Options{}) {}

TransposeAnalyser::TransposeAnalyser (TransposeScorer::Options options)
    : scorer (options), session (std::make_unique<basic_pitch::InferenceSession>())
{
}

TransposeAnalyser::TransposeAnalyser (TransposeScorer::Options options,
                                      std::unique_ptr<basic_pitch::InferenceBackend> backend)
    : scorer (options), session (std::make_unique<basic_pitch::InferenceSession> (std::move (backend)))
{
}

// Defined here because the header only forward-declares InferenceSession, and unique_ptr needs the
// complete type to delete it.
TransposeAnalyser::~TransposeAnalyser() = default;

std::vector<float> TransposeAnalyser::monoAt22050 (const AudioBlock& block)
{
    std::vector<float> mono ((size_t) std::max (block.frames, 0), 0.0f);
    if (block.channels < 1 || block.data == nullptr)
        return mono;

    for (size_t f = 0; f < mono.size(); ++f)
    {
        float sum = 0.0f;
        for (int c = 0; c < block.channels; ++c)
            sum += block.data[f * (size_t) block.channels + (size_t) c];
        mono[f] = sum / (float) block.channels;
    }

    // NaN rates fail both tests below and are passed through unconverted as well.
    if (! (block.sampleRate + 0.5 >= 1.0) || block.sampleRate + 0.5 > 2147483647.0)
        return mono;
    // Rounds to a whole rate, so 44099.6 counts as 44100. The range test above keeps the
    // conversion to int defined.
    const int rate = (int) (block.sampleRate + 0.5);
    if (rate == kModelRate || rate < 1)
        return mono;

    const auto length = (size_t) ((double) mono.size() * kModelRate / rate + 0.5);
    std::vector<float> out (length, 0.0f);
    SampleRateConverter converter (1, (double) rate, (double) kModelRate, SampleRateConverter::Quality::best);

    // Each turn either feeds one input sample or takes one output sample, as the converter
    // demands, so neither index passes its buffer.
    size_t in = 0, made = 0;
    while (in < mono.size() && made < length)
    {
        if (converter.needsInput())
            converter.write (&mono[in++]);
        else
            converter.read (&out[made++]);
    }
    // Collects what the converter can still release once the input has run out.
    while (! converter.needsInput() && made < length)
        converter.read (&out[made++]);
    return out;
}

std::vector<BarProfile> TransposeAnalyser::profile (const AudioBlock& block)
{
    const auto mono = monoAt22050 (block);
    if (mono.empty())
        return {};

    const auto result = session->run (mono);
    const auto& notes = result.notes();
    // The profiler reads a fixed number of values per frame, so another bin count would shift
    // every following row.
    if (notes.bins != basic_pitch::kNoteBins)
        return {};

    // The duration comes from the original block, so rounding in the resampled length does not
    // affect the bar count.
    return profiler.fromPosteriors (notes.values.data(), notes.frames, block.durationSeconds(), block.bpm);
}

TransposeHeatmap TransposeAnalyser::score (const AudioBlock& reference, const AudioBlock& candidate)
{
    // Separate statements fix the order of the two runs, which the evaluation order of function
    // arguments would not.
    const auto referenceBars = profile (reference);
    const auto candidateBars = profile (candidate);
    return score (referenceBars, candidateBars);
}

TransposeHeatmap TransposeAnalyser::score (const std::vector<BarProfile>& reference,
                                           const std::vector<BarProfile>& candidate) const
{
    return scorer.score (reference, candidate);
}

} // namespace soundmatch
