#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "SvTestHelpers.h"

TEST (ToolProcessTest, collectsOutputAndStatusSetsTheEnvironmentAndKillsWhatOverrunsItsTime)
{
    juce::String output;
    EXPECT_TRUE (ToolProcess::run ({"sh", "-c", "printf 'out '; printf err >&2; printf \"$SV_A-${HOME:-none}\""}, output,
                                   10000, {"SV_A=set", "HOME"}));
    EXPECT_EQ (output, "out errset-none");

    EXPECT_FALSE (ToolProcess::run ({"sh", "-c", "echo half; exit 3"}, output));
    EXPECT_EQ (output, "half\n");
    EXPECT_FALSE (ToolProcess::run ({"no-such-program-anywhere"}, output));

    // A child that outlives its time is killed; one that leaves a grandchild holding its output
    // open is not waited for past its own end.
    ToolProcess sleeper;
    ASSERT_TRUE (sleeper.start ({"sleep", "30"}));
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (sleeper.finish (200));
    EXPECT_EQ (sleeper.getExitStatus(), -1);
    ToolProcess parent;
    ASSERT_TRUE (parent.start ({"sh", "-c", "sleep 30 & echo started"}));
    EXPECT_TRUE (parent.finish (10000));
    EXPECT_EQ (parent.getExitStatus(), 0);
    EXPECT_EQ (parent.getOutputText(), "started\n");
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - started, 5000.0);

    // Output larger than a pipe holds, collected while waiting.
    ToolProcess talker;
    ASSERT_TRUE (talker.start ({"head", "-c", "1000000", "/dev/zero"}));
    EXPECT_TRUE (talker.finish (10000));
    EXPECT_EQ (talker.getOutput().getSize(), 1000000u);
}

// Children run from several threads while other threads read files: every read sees its own
// file's bytes. (juce::ChildProcess closed its pipe twice, so such a read now and then got
// another file's descriptor closed under it, or read another file.)
TEST (ToolProcessTest, programsRunFromManyThreadsLeaveTheFilesOfOtherThreadsAlone)
{
    svtest::TemporaryFolder folder;
    std::vector<juce::File> files;
    for (int i = 0; i < 4; ++i)
    {
        files.push_back (folder.getChildFile ("file" + juce::String (i)));
        ASSERT_TRUE (files.back().replaceWithText (juce::String::repeatedString ("data" + juce::String (i), 4000)));
    }
    std::atomic<bool> running{true};
    std::atomic<int> badReads{0}, reads{0}, failedRuns{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back ([&]
        {
            for (int n = 0; n < 40; ++n)
            {
                juce::String output;
                if (! ToolProcess::run ({"printf", "x"}, output) || output != "x")
                    ++failedRuns;
            }
        });
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back ([&, t]
        {
            const auto expected = files[(size_t) t].loadFileAsString();
            while (running)
            {
                ++reads;
                if (files[(size_t) t].loadFileAsString() != expected)
                    ++badReads;
            }
        });
    for (auto& thread : threads)
        thread.join();
    running = false;
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ (failedRuns, 0);
    EXPECT_GT (reads, 0);
    EXPECT_EQ (badReads, 0) << "of " << reads << " reads";
}
