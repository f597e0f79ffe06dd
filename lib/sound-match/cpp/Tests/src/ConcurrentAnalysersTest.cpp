/*
 * Checks that analysers can work at the same time without affecting each other's results. It
 * renders eight chords, profiles them one after another with a single analyser, then again on
 * eight threads with an analyser each, and requires equal bar profiles.
 */
#include "transpose_analyser.h"

#include "PitchedSignals.h"

#include <gtest/gtest.h>

#include <thread>

using namespace soundmatch;

// The core analyses on every CPU core at once, each thread with its own analyser: the answers
// must be the ones each analyser gives alone.
TEST (ConcurrentAnalysersTest, analysersOnManyThreadsAtOnceGiveWhatEachGivesAlone)
{
    const int threads = 8;
    std::vector<std::vector<float>> clips;
    for (int i = 0; i < threads; ++i)
    {
        // Roots rise from 48 to 62 in whole tones, so a result that came from the neighbouring
        // thread's clip would differ.
        const int root = 48 + 2 * i;
        const auto mono =
            SoundMatchTest::renderNotes (SoundMatchTest::chord ({root, root + 4, root + 7}, 0.0, 4.0),
                                         SoundMatchTest::allTimbres[i % 4], 4.0, i % 2 == 0 ? 44100.0 : 48000.0);
        clips.push_back (mono);
    }
    auto block = [&] (int i)
    {
        // Passes a pointer into clips, which therefore must not change while the workers run.
        return AudioBlock{clips[(size_t) i].data(), 1, (int) clips[(size_t) i].size(), i % 2 == 0 ? 44100.0 : 48000.0,
                          120.0};
    };

    std::vector<std::vector<BarProfile>> alone ((size_t) threads);
    {
        TransposeAnalyser analyser;
        for (int i = 0; i < threads; ++i)
            alone[(size_t) i] = analyser.profile (block (i));
    }

    // Sized before the threads start: each worker writes only its own element, so no lock is
    // needed.
    std::vector<std::vector<BarProfile>> together ((size_t) threads);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i)
        workers.emplace_back (
            [&, i]
            {
                TransposeAnalyser analyser;
                // Repeating the work makes it likelier that the threads overlap; the last round's
                // result is kept.
                for (int round = 0; round < 3; ++round)
                    together[(size_t) i] = analyser.profile (block (i));
            });
    for (auto& worker : workers)
        worker.join();

    for (int i = 0; i < threads; ++i)
    {
        // 4 s at 120 bpm are 8 beats, two bars of four.
        ASSERT_EQ (together[(size_t) i].size(), 2u) << i;
        EXPECT_EQ (together[(size_t) i], alone[(size_t) i]) << i;
        EXPECT_GT (together[(size_t) i][0][(size_t) ((48 + 2 * i) % 12)], 0.2f) << i;
    }
}
