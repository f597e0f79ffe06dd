// Speed and memory of the sound-match library and engine: the pitch-salience backend, bar
// profiles of a clip, the engine's harmony vector, transposition scoring, and the memory of a
// long transcription run in chunks of windows against one batch.
#include "ResidentMemory.h"

#include "KeySignals.h"
#include "Platform/PitchSalienceBackend.h"
#include "Vectors/SoundMatchVectorEngine.h"
#include "basic_pitch.h"
#include "transpose_analyser.h"

#include <benchmark/benchmark.h>

namespace
{
// Renders a synthetic chord progression and feeds it to successive layers of sound matching: the
// salience backend alone, the analyser's bar profiles and the engine's harmony vector. Scoring
// works on random bar profiles instead, and the memory benchmark on ten minutes of noise. Models,
// engines and input are prepared outside the timed loops, except in the memory benchmark, which
// builds a new session per iteration and measures growth around its run alone.
juce::AudioBuffer<float> clip (double seconds, double rate, int channels)
{
    SvAnalysisTest::ChordProgressionSpec spec;
    spec.progression = 2;
    spec.timbre = SvAnalysisTest::KeyTimbre::pluckedDecay;
    spec.withBass = true;
    spec.bpm = 120.0;
    spec.seconds = seconds;
    spec.sampleRate = rate;
    spec.numChannels = channels;
    return SvAnalysisTest::renderChordProgression (spec);
}

// Puts channel c of frame f at f * channels + c, so in stereo the second channel of frame 3 lands
// at index 7.
std::vector<float> interleave (const juce::AudioBuffer<float>& buffer)
{
    std::vector<float> out ((size_t) buffer.getNumSamples() * (size_t) buffer.getNumChannels());
    for (int f = 0; f < buffer.getNumSamples(); ++f)
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            out[(size_t) f * (size_t) buffer.getNumChannels() + (size_t) c] = buffer.getSample (c, f);
    return out;
}

void BM_SalienceBackendWindows (benchmark::State& state)
{
    const int windows = (int) state.range (0);
    // Two seconds per window are 44,100 samples, which must be at least kWindowLength, because the
    // copy below reads windows * kWindowLength samples from this clip.
    const auto music = clip (windows * 2.0, 22050.0, 1);
    basic_pitch::Tensor input{{windows, basic_pitch::kWindowLength, 1},
                              std::vector<float> ((size_t) windows * basic_pitch::kWindowLength)};
    // Fills the windows back to back, without overlap.
    std::copy (music.getReadPointer (0), music.getReadPointer (0) + input.data.size(), input.data.begin());
    const std::vector<std::string> names{basic_pitch::kOutputNames.begin(), basic_pitch::kOutputNames.end()};

    // Built once before the loop, so its set-up is not part of the timing.
    basic_pitch::PitchSalienceBackend backend;
    for (auto _ : state)
        benchmark::DoNotOptimize (backend.run (basic_pitch::kInputName, input, names));

    state.counters["windows_per_s"] =
        benchmark::Counter ((double) windows, benchmark::Counter::kIsIterationInvariantRate);
    // A window moves the transcription on by one hop of audio.
    state.counters["x_real_time"] = benchmark::Counter ((double) windows * basic_pitch::kHop / 22050.0,
                                                        benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK (BM_SalienceBackendWindows)->Arg (8)->Unit (benchmark::kMillisecond);

void BM_ProfileEightSecondStereoClip (benchmark::State& state)
{
    const auto samples = interleave (clip (8.0, 44100.0, 2));
    soundmatch::TransposeAnalyser analyser;
    // Points into samples, which must outlive it. The length is in frames: 705,600 values in two
    // channels make 352,800.
    const soundmatch::AudioBlock block{samples.data(), 2, (int) samples.size() / 2, 44100.0, 120.0};
    for (auto _ : state)
        benchmark::DoNotOptimize (analyser.profile (block));
}
BENCHMARK (BM_ProfileEightSecondStereoClip)->Unit (benchmark::kMillisecond);

void BM_EngineAnalyseEightSecondStereoClip (benchmark::State& state)
{
    // The engine takes the buffer with separate channels, so this clip is not interleaved.
    const auto buffer = clip (8.0, 44100.0, 2);
    SoundMatchVectorEngine engine;
    for (auto _ : state)
        benchmark::DoNotOptimize (engine.analyse (buffer, 44100.0, 120.0, VectorFeature::harmony));
}
BENCHMARK (BM_EngineAnalyseEightSecondStereoClip)->Unit (benchmark::kMillisecond);

void BM_ScoreFortyEightByFortyEightBars (benchmark::State& state)
{
    std::vector<soundmatch::BarProfile> reference, candidate;
    juce::Random random (7);
    for (int b = 0; b < 48; ++b)
    {
        soundmatch::BarProfile r{}, c{};
        for (int i = 0; i < 12; ++i)
        {
            // About three in ten of the 12 values are non-zero, so the profiles are sparse. The
            // fixed seed gives the same bars in every run.
            r[(size_t) i] = random.nextFloat() < 0.3f ? random.nextFloat() : 0.0f;
            c[(size_t) i] = random.nextFloat() < 0.3f ? random.nextFloat() : 0.0f;
        }
        reference.push_back (r);
        candidate.push_back (c);
    }
    const soundmatch::TransposeScorer scorer;
    for (auto _ : state)
        benchmark::DoNotOptimize (scorer.score (reference, candidate));
}
BENCHMARK (BM_ScoreFortyEightByFortyEightBars)->Unit (benchmark::kMicrosecond);

/** Answers every window with silence of the right shapes: what is left is the session's own memory. */
class SilentBackend : public basic_pitch::InferenceBackend
{
public:
    // Ignores the names it is asked for and returns three tensors in a fixed order. The vectors
    // start out zeroed; together they take 172 * 440 floats, about 300 kB, per window.
    std::vector<basic_pitch::Tensor> run (const std::string&, const basic_pitch::Tensor& input,
                                          const std::vector<std::string>&) override
    {
        const auto w = input.shape[0];
        return {{{w, 172, 88}, std::vector<float> ((size_t) w * 172 * 88)},
                {{w, 172, 88}, std::vector<float> ((size_t) w * 172 * 88)},
                {{w, 172, 264}, std::vector<float> ((size_t) w * 172 * 264)}};
    }
};

/** A 10-minute file: the resident memory the run adds beyond its input, in chunks of 64
    windows (the session's way) and, for comparison, all windows in one batch; range(1) says
    whether the real backend runs (1) or a silent one (0). */
void BM_TenMinuteRunPeakMemory (benchmark::State& state)
{
    const int windowsPerBatch = (int) state.range (0);
    // 13,230,000 samples, about 50 MB. The buffer is allocated and filled before the measurement,
    // so its pages are already resident and do not count as growth.
    std::vector<float> audio ((size_t) (600.0 * 22050.0));
    juce::Random random (3);
    for (auto& x : audio)
        x = 0.1f * (random.nextFloat() - 0.5f);

    long long growth = 0;
    int frames = 0;
    for (auto _ : state)
    {
        // Created anew for each iteration, because the session takes ownership of it. This happens
        // before the measured call, so memory taken by the constructor is not inside it.
        std::unique_ptr<basic_pitch::InferenceBackend> backend;
        if (state.range (1) != 0)
            backend = std::make_unique<basic_pitch::PitchSalienceBackend>();
        else
            backend = std::make_unique<SilentBackend>();
        basic_pitch::InferenceSession session (std::move (backend), windowsPerBatch);
        // Only the frame count leaves the lambda; the result itself is destroyed within the
        // measured span.
        growth = peakResidentGrowthDuring ([&] { frames = session.run (audio).notes().frames; });
    }
    state.counters["peak_growth_MB"] = (double) growth / (1024.0 * 1024.0);
    // The size of the output alone, at 440 four-byte floats per frame, as a yardstick for the
    // growth above.
    state.counters["result_MB"] = (double) frames * (88 + 88 + 264) * 4 / (1024.0 * 1024.0);
}
// The first argument is the batch limit: 1 << 20 is over a million windows, far more than ten
// minutes hold, so everything goes into one batch.
BENCHMARK (BM_TenMinuteRunPeakMemory)
    ->Args ({basic_pitch::kMaxWindowsPerBatch, 0})
    ->Args ({1 << 20, 0})
    ->Args ({basic_pitch::kMaxWindowsPerBatch, 1})
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
