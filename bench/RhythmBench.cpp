// The tempo analysis on one core: a 30 s stereo 44.1 kHz loop end to end (also with a number in
// its name that is not its tempo, which the onsets are asked about first) and the aubio onset
// pass alone (as "x real time", seconds of audio per second), the onset scan over all tempi
// 40..240 (time per file), the check that the onsets show a beat on a 30 s arpeggio, whose
// soft onsets need their spectra compared (time per file), and the most the check's sweep of
// tempi can cost: 8 or 64 attacks (the most it weighs) that fit half the tempi about as well
// as the one chosen, and crackle at random times analysed end to end, which shows no beat.
#include "Rhythm/Platform/AubioTempoDetector.h"
#include "Rhythm/RhythmAnalyser.h"
#include "StyleLoopGenerator.h"
#include "TestSignalGenerator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double loopSeconds = 30.0;

std::unique_ptr<SvAnalysisTest::RenderedSound> renderThirtySecondLoop (const juce::String& name)
{
    SvAnalysisTest::LoopSpec spec;
    spec.bpm = 120.0;
    spec.bars = 15; // 30 s
    spec.name = name;
    return SvAnalysisTest::renderDrumLoop (SvAnalysisTest::DrumStyle::breakbeat, spec);
}

const SvAnalysisTest::RenderedSound& thirtySecondLoop()
{
    static const auto sound = renderThirtySecondLoop ("Groove");
    return *sound;
}

// The same loop with a number in its name that is not its tempo: the onsets are asked first.
const SvAnalysisTest::RenderedSound& thirtySecondLoopWithATakeNumber()
{
    static const auto sound = renderThirtySecondLoop ("Groove take 137");
    return *sound;
}

void realTimeCounter (benchmark::State& state)
{
    state.counters["x_real_time"] =
        benchmark::Counter (loopSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}

void analyseEndToEnd (benchmark::State& state, const SvAnalysisTest::RenderedSound& sound)
{
    SvAnalysis::RhythmAnalyser analyser;
    analyser.setSimpleConfig (0);
    for (auto _ : state)
    {
        auto opened = analyser.openAudioFile (sound.getInfo());
        auto analysed = analyser.doTempoAnalysis (false, 0);
        benchmark::DoNotOptimize (analyser.result.bpm);
        if (opened.failed() || analysed.failed() || ! analyser.result.isLoop)
            state.SkipWithError ("the loop was not analysed as a loop");
    }
    realTimeCounter (state);
}

void BM_LoopAnalysedEndToEnd (benchmark::State& state)
{
    analyseEndToEnd (state, thirtySecondLoop());
}
BENCHMARK (BM_LoopAnalysedEndToEnd)->Unit (benchmark::kMillisecond);

void BM_LoopWithATakeNumberInItsName (benchmark::State& state)
{
    analyseEndToEnd (state, thirtySecondLoopWithATakeNumber());
}
BENCHMARK (BM_LoopWithATakeNumberInItsName)->Unit (benchmark::kMillisecond);

void BM_OnsetScanAllTempi (benchmark::State& state)
{
    SvAnalysis::RhythmAnalyser analyser;
    // Sixteen onsets of a syncopated bar at 97 BPM, and enough length for every tempo.
    for (double beat : {0.0, 0.75, 1.0, 1.5, 2.0, 2.5, 3.0, 3.75, 4.0, 4.75, 5.0, 5.5, 6.0, 6.5, 7.0, 7.75})
        analyser.onsetTimes.push_back ((float) (beat * 60.0 / 97.0));
    analyser.duration = analyser.nonSilentLength = 8.0f;
    for (auto _ : state)
        benchmark::DoNotOptimize (analyser.getPossibleBpmsForOnsets());
}
BENCHMARK (BM_OnsetScanAllTempi)->Unit (benchmark::kMicrosecond);

void BM_AubioOnsetPass (benchmark::State& state)
{
    const auto& buffer = thirtySecondLoop().buffer;
    auto detector = SvAnalysis::AubioTempoDetector::create (44100, 2);
    std::vector<juce::int64> onsets;
    for (auto _ : state)
    {
        detector->reset();
        for (int start = 0; start + 1024 <= buffer.getNumSamples(); start += 1024)
        {
            const float* channels[] = {buffer.getReadPointer (0, start), buffer.getReadPointer (1, start)};
            detector->preAnalysis (channels, 1024);
        }
        detector->finishPreAnalysis (true);
        detector->getPreAnalysisResult (onsets);
        benchmark::DoNotOptimize (onsets.data());
    }
    realTimeCounter (state);
}
BENCHMARK (BM_AubioOnsetPass)->Unit (benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();

void BM_BeatCheckOfSoftOnsets (benchmark::State& state)
{
    SvAnalysisTest::StyleLoopSpec spec;
    spec.style = SvAnalysisTest::LoopStyle::arpeggio;
    spec.bpm = 120.0;
    spec.bars = 15; // 30 s
    spec.name = "Arpeggio";
    static const auto sound = SvAnalysisTest::renderStyleLoop (spec);
    SvAnalysis::RhythmAnalyser analyser;
    analyser.setSimpleConfig (0);
    if (analyser.openAudioFile (sound->getInfo()).failed() || analyser.doTempoAnalysis (false, 0).failed())
        state.SkipWithError ("the arpeggio was not analysed");
    for (auto _ : state)
        benchmark::DoNotOptimize (analyser.showsABeat (120.0f));
}
BENCHMARK (BM_BeatCheckOfSoftOnsets)->Unit (benchmark::kMillisecond);

void BM_BeatCheckTempoSweepAtItsLongest (benchmark::State& state)
{
    juce::Random r (64);
    std::vector<float> onsets;
    for (float t = 0.0f; onsets.size() < (size_t) state.range (0); t += 0.2f + 0.5f * r.nextFloat())
        onsets.push_back (t);
    SvAnalysis::RhythmAnalyser analyser;
    // The median evidence over the sweep: the count runs to the end on either side of it.
    std::vector<float> swept;
    for (float t = 40.0f; t <= 240.0f; t *= 1.01f)
        swept.push_back (analyser.beatEvidence (onsets, t));
    std::nth_element (swept.begin(), swept.begin() + (long) swept.size() / 2, swept.end());
    const float median = swept[swept.size() / 2];
    for (auto _ : state)
        benchmark::DoNotOptimize (analyser.picksOutItsTempo (onsets, median));
}
BENCHMARK (BM_BeatCheckTempoSweepAtItsLongest)->Arg (8)->Arg (64)->Unit (benchmark::kMillisecond);

// The most the check costs a sound that shows no beat: crackle of a hundred clicks at random
// times in 8 s, whose many attacks must keep some tempo's grid (a sweep of the tempi), and whose
// candidates' tempo is then weighed against the tempo the attacks fit best (a second sweep).
void BM_NoBeatInCrackleEndToEnd (benchmark::State& state)
{
    static const auto sound = []
    {
        juce::Random r (11);
        std::vector<SvAnalysisTest::Hit> clicks;
        for (double t = 0.0; t < 8.0; t += -std::log (1.0 - 0.999 * r.nextDouble()) / 12.0)
            clicks.push_back ({t, SvAnalysisTest::Instrument::click, (float) (0.1 + 0.9 * r.nextDouble())});
        SvAnalysisTest::LoopSpec spec;
        spec.bpm = 60.0;
        spec.bars = 1;
        spec.beatsPerBar = 8;
        spec.timingJitterSeconds = 0.0;
        spec.name = "Vinyl Crackle";
        return SvAnalysisTest::renderHits (clicks, spec);
    }();
    SvAnalysis::RhythmAnalyser analyser;
    analyser.setSimpleConfig (0);
    for (auto _ : state)
    {
        auto opened = analyser.openAudioFile (sound->getInfo());
        auto analysed = analyser.doTempoAnalysis (false, 0);
        if (opened.failed() || analysed.failed() || analyser.result.isLoop)
            state.SkipWithError ("the crackle was not analysed as a one-shot");
    }
}
BENCHMARK (BM_NoBeatInCrackleEndToEnd)->Unit (benchmark::kMillisecond);
