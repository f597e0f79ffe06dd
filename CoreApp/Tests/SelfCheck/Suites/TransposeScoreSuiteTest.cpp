/*
 * Runs the transpose score suite over jobs whose answers are scripted, and checks the status and
 * failure text of its steps. The fixture's run() gives the suite a factory that builds
 * ScriptedJobs, lets the case's script change its fields and keeps its request list; the suite is
 * then stepped on a scripted clock. ScriptedJobs stores no job: an answer is worked out from the
 * fields and the two files when it is asked for. The last test instead tells the suite that there
 * is no scorer, and expects skipped steps and a factory that is not called.
 */
#include "SelfCheck/Suites/TransposeScoreSuite.h"

#include "../SelfCheckTestSupport.h"

namespace
{
using Score = TransposeScoreSuite::Score;

/** Scores every request at once: the move for the loop over itself and for the higher loop are
    scripted, the unmoved score is given, and the phase may be overridden. */
class ScriptedJobs final : public TransposeScoreSuite::Jobs
{
public:
    // With these defaults the suite passes: a loop compared with itself stays at 0 and the other
    // one moves by -3.
    int selfMove = 0, higherMove = -3;
    float unmovedScore = 0.9f;
    Score::Phase phase = Score::Phase::done;
    juce::String message;

    Score request (const juce::File& reference, const juce::File& candidate, double bpm, int method) override
    {
        // The method is written down here because getState() ignores it, so this list is where a
        // test can see which method was asked for.
        requests->add (candidate.getFileName() + " " + juce::String (method));
        return getState (reference, candidate, bpm, method);
    }
    Score getState (const juce::File& reference, const juce::File& candidate, double, int) const override
    {
        Score score;
        score.phase = phase;
        score.message = message;
        // Equal paths mean that the loop is scored against itself; a different pair counts as the
        // higher loop.
        score.move = reference == candidate ? selfMove : higherMove;
        // A downward move is folded into the indexes 0 to 11: -3 becomes 9, the same index that a
        // move of 9 gives.
        score.best = score.move < 0 ? score.move + 12 : score.move;
        score.scores.fill (0.25f);
        score.scores[0] = unmovedScore;
        // With a best index of 0 the slot keeps unmovedScore; writing 0.95 there would hide the
        // threshold cases.
        if (score.best != 0)
            score.scores[(size_t) score.best] = 0.95f;
        return score;
    }

    // Shared because the suite owns the jobs, while the test reads the list after the suite is
    // gone.
    std::shared_ptr<juce::StringArray> requests = std::make_shared<juce::StringArray>();
};

class TransposeScoreSuiteTest : public svtest::PrivateTmpdirTest
{
protected:
    /** A suite over scripted jobs, changed by the script. */
    std::vector<svtest::StepOutcome> run (const std::function<void (ScriptedJobs&)>& script, int msPerTick = 50)
    {
        // The factory captures by reference, which holds because the suite is a local that dies
        // before run() returns.
        TransposeScoreSuite suite ({[] { return true; },
                                    [&]() -> std::unique_ptr<TransposeScoreSuite::Jobs>
                                    {
                                        auto jobs = std::make_unique<ScriptedJobs>();
                                        script (*jobs);
                                        // A new run replaces the list, so after several runs the
                                        // fixture holds the requests of the last one.
                                        requests = jobs->requests;
                                        return jobs;
                                    }});
        auto outcomes = svtest::runSuiteOnScriptedClock (suite, msPerTick);
        EXPECT_FALSE (suite.getWorkFolder().exists());
        return outcomes;
    }

    svtest::RecordingCoreLogger logger;
    std::shared_ptr<juce::StringArray> requests;
};

TEST_F (TransposeScoreSuiteTest, aScorerThatMovesTheHigherLoopDownThreePassesAndFaultsFailWithTheScores)
{
    // Rebuilds the text of a wrong answer. The twelve scores are 0.25 except the unmoved one at
    // index 0 and a 0.95 at the best index, for which 3 and 9 are handled.
    const auto describeOf = [] (int move, int best, float unmoved)
    {
        return "move " + juce::String (move) + ", best " + juce::String (best) + ", acceptable 0.75, scores [" +
               juce::String (unmoved, 2) + " 0.25 0.25 " + (best == 3 ? "0.95" : "0.25") + " 0.25 0.25 0.25 0.25 0.25 " +
               (best == 9 ? "0.95" : "0.25") + " 0.25 0.25]";
    };
    struct Case
    {
        const char* fault;
        std::function<void (ScriptedJobs&)> script;
        // One entry per step, in step order; an empty one means that the step passes.
        juce::StringArray reasons;
    };
    // Moves of 9 and -3 share the best index 9, so the third case differs from a pass in the move
    // alone.
    const Case cases[] = {
        {"none", [] (ScriptedJobs&) {}, {"", "", ""}},
        {"an unmoved score exactly at the threshold", [] (ScriptedJobs& j) { j.unmovedScore = 0.75f; }, {"", "", ""}},
        {"the higher loop sent up nine",
         [] (ScriptedJobs& j) { j.higherMove = 9; },
         {"", "expected move -3: " + describeOf (9, 9, 0.9f), "expected move -3: " + describeOf (9, 9, 0.9f)}},
        {"an unmoved score below the threshold",
         [] (ScriptedJobs& j) { j.unmovedScore = 0.5f; },
         {"expected the unmoved score to be acceptable: move 0, best 0, acceptable 0.75, scores [0.50 0.25 0.25 0.25 "
          "0.25 0.25 0.25 0.25 0.25 0.25 0.25 0.25]",
          "", ""}},
        {"a failed job", [] (ScriptedJobs& j) { j.phase = Score::Phase::failed; j.message = "Decode failed: x"; },
         {"score failed: Decode failed: x", "score failed: Decode failed: x", "score failed: Decode failed: x"}},
        {"a job the jobs forgot", [] (ScriptedJobs& j) { j.phase = Score::Phase::none; },
         {"job vanished", "job vanished", "job vanished"}},
        {"a job that never ends", [] (ScriptedJobs& j) { j.phase = Score::Phase::analysing; },
         {"timed out", "timed out", "timed out"}},
    };
    for (const auto& c : cases)
    {
        // Half a minute per tick lets the job that never ends reach its time limit in few ticks.
        const auto outcomes = run (c.script, 30000);
        ASSERT_EQ (outcomes.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ (outcomes[i].status, c.reasons[(int) i].isEmpty() ? TestStep::succeeded : TestStep::failed)
                << c.fault << ", step " << i;
            EXPECT_EQ (outcomes[i].reason, c.reasons[(int) i]) << c.fault << ", step " << i;
        }
    }
    // These are the requests of the last case, the one that never ends: a step that times out does
    // not stop the next step from asking.
    EXPECT_EQ (*requests, juce::StringArray ({"triad_c_120bpm.wav 0", "triad_eb_120bpm.wav 0", "triad_eb_120bpm.wav 1"}));
}

TEST_F (TransposeScoreSuiteTest, withoutAScorerEveryStepSkipsAndNoJobsExist)
{
    bool made = false;
    TransposeScoreSuite suite ({[] { return false; },
                                [&made]() -> std::unique_ptr<TransposeScoreSuite::Jobs>
                                {
                                    made = true;
                                    return std::make_unique<ScriptedJobs>();
                                }});
    // Set-up is called by hand here so that getJobs() can be looked at between set-up and
    // tear-down.
    suite.setUpFixture();
    EXPECT_EQ (suite.getJobs(), nullptr);
    suite.tearDownFixture();

    const auto outcomes = svtest::runSuite (suite);
    ASSERT_EQ (outcomes.size(), 3u);
    for (const auto& outcome : outcomes)
        EXPECT_EQ (outcome.status, TestStep::skipped) << outcome.name;
    EXPECT_FALSE (made);
    // The lines are compared as a whole, one per step, so an extra line from the set-up by hand
    // would fail this too.
    EXPECT_EQ (logger.takeLines(),
               juce::StringArray ({"INFO TransposeScoreSuite: skipped, no transpose scorer in this build",
                                   "INFO TransposeScoreSuite: skipped, no transpose scorer in this build",
                                   "INFO TransposeScoreSuite: skipped, no transpose scorer in this build"}));
}
} // namespace
