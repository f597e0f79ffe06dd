// sv-analyse over 200 two-bar loops (100 drum loops, 100 chord loops, 60..180 BPM) written as
// WAV files: files per second for "tempo" and "key" with 1 and 8 threads, decoding included.
#include "AnalyseCommand.h"
#include "KeySignals.h"
#include "TestSignalGenerator.h"

#include <benchmark/benchmark.h>

#include <sstream>

namespace
{
// The benchmark writes a fixed set of drum and chord loops to disk once, then runs the whole
// command over that folder in-process. LoopFolder renders the files, and runCommand holds it as a
// static, so both subcommands and both thread counts read the same input. The two BM_ functions
// only pick the subcommand.
constexpr int numFiles = 200;

/** The loops, written once per process into a temporary folder removed at exit. */
class LoopFolder
{
public:
    LoopFolder()
    {
        folder.createDirectory();
        const SvAnalysisTest::DrumStyle styles[] = {
            SvAnalysisTest::DrumStyle::fourOnTheFloor, SvAnalysisTest::DrumStyle::backbeat,
            SvAnalysisTest::DrumStyle::breakbeat, SvAnalysisTest::DrumStyle::swungSixteenths};
        for (int i = 0; i < numFiles; ++i)
        {
            // Since 37 and 121 share no factor, the first 121 files all differ in tempo: 60, 97,
            // 134, 171, 87 and so on, within 60 to 180.
            const double bpm = 60.0 + (double) ((i * 37) % 121);
            const auto file = folder.getChildFile ("loop" + juce::String (i).paddedLeft ('0', 3) + ".wav");
            std::unique_ptr<SvAnalysisTest::RenderedSound> sound;
            if (i % 2 == 0)
            {
                SvAnalysisTest::LoopSpec spec;
                spec.bpm = bpm;
                spec.bars = 2;
                spec.seed = i;
                // Only even i come here, so i is halved first: 0, 2, 4, 6 pick styles 0, 1, 2, 3.
                // Without halving, two styles would never be used.
                sound = SvAnalysisTest::renderDrumLoop (styles[(i / 2) % 4], spec);
            }
            else
            {
                SvAnalysisTest::ChordProgressionSpec spec;
                // Only odd i come here, so the roots are 1, 3, 5, 7, 9 and 11. Together with the
                // mode below this gives six keys: major on 1, 5, 9 and minor on 3, 7, 11.
                spec.rootPitchClass = i % 12;
                spec.minor = (i / 2) % 2 == 1;
                // Eight beats, or two bars of four: 4 s at 120 BPM and 8 s at 60 BPM.
                spec.seconds = 8.0 * 60.0 / bpm;
                spec.numChannels = 2;
                spec.seed = i;
                sound = SvAnalysisTest::wrapBuffer (SvAnalysisTest::renderChordProgression (spec), spec.sampleRate,
                                                    file.getFullPathName());
            }
            file.replaceWithData (sound->wavBytes.getData(), sound->wavBytes.getSize());
        }
    }

    ~LoopFolder() { folder.deleteRecursively(); }

    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("sv-analyse-bench", "", false);
};

void runCommand (benchmark::State& state, const char* subcommand)
{
    // Built on the first call, before the timed loop, and deleted when the process exits.
    static const LoopFolder loops;
    const juce::StringArray arguments{subcommand, "--threads", juce::String (state.range (0)),
                                      loops.folder.getFullPathName()};
    for (auto _ : state)
    {
        // New streams for each pass, so that output does not pile up from one iteration to the
        // next.
        std::ostringstream out, err;
        if (AnalyseCommand::run (arguments, out, err) != 0)
            state.SkipWithError ("a file failed");
        benchmark::DoNotOptimize (out.str().size());
    }
    // The rate divides by the measured time, so two passes count as 400 files over their total
    // wall time.
    state.counters["files_per_s"] =
        benchmark::Counter ((double) numFiles * (double) state.iterations(), benchmark::Counter::kIsRate);
}

void BM_TempoCommand (benchmark::State& state)
{
    runCommand (state, "tempo");
}
BENCHMARK (BM_TempoCommand)->Arg (1)->Arg (8)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

void BM_KeyCommand (benchmark::State& state)
{
    runCommand (state, "key");
}
BENCHMARK (BM_KeyCommand)->Arg (1)->Arg (8)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
} // namespace
BENCHMARK_MAIN();
