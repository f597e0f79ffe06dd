/*
 * Tests the vector engine suite first with the real engine on the real clock, then with a fake
 * engine whose name, vector sizes and faults are chosen per case. The suite has three steps, two
 * for harmony and one for rhythm, and rhythm passes when the engine refuses it. The fixture's
 * logger records what the suite writes, and the private temporary folder keeps work files apart.
 */
#include "SelfCheck/Suites/SoundMatchVectorEngineSuite.h"

#include "../SelfCheckTestSupport.h"
#include "VectorSuiteFakes.h"

namespace
{
class SoundMatchVectorEngineSuiteTest : public svtest::PrivateTmpdirTest
{
protected:
    svtest::RecordingCoreLogger logger;
};

TEST_F (SoundMatchVectorEngineSuiteTest, theRealEngineGivesHarmonyWithAndWithoutATempoAndRefusesRhythm)
{
    SoundMatchVectorEngineSuite suite;
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 180000);
    ASSERT_EQ (outcomes.size(), 3u);
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");
    // Two lines, one per harmony step; the rhythm step must not add a third.
    EXPECT_EQ (svtest::linesContaining (logger.takeLines(), "SoundMatchVectorEngineSuite: harmony at bpm ").size(), 2);
    EXPECT_FALSE (suite.getWorkFolder().exists());
}

TEST_F (SoundMatchVectorEngineSuiteTest, withoutTheLibraryTheHarmonyStepsSkipWhileRhythmStillRunsAndMustFail)
{
    struct Case
    {
        const char* engine;
        int rhythmSize; // 0: rhythm answers an error
        TestStep::Status rhythmStatus;
        juce::String rhythmReason;
    };
    // The rhythm step expects an error, so size 0 passes and a vector of 704 values fails.
    const Case cases[] = {
        {"refusing rhythm", 0, TestStep::succeeded, ""},
        {"answering rhythm", 704, TestStep::failed, "rhythm analysis returned values"},
    };
    for (const auto& c : cases)
    {
        // The false argument says the library is absent. The fake would answer harmony with a
        // valid 192 values, so the skips come from that flag and not from the engine.
        SoundMatchVectorEngineSuite suite (std::make_unique<svtest::FakeVectorEngine> ("sound-match", 192, c.rhythmSize),
                                           false);
        const auto outcomes = svtest::runSuiteOnScriptedClock (suite, 50);
        ASSERT_EQ (outcomes.size(), 3u);
        EXPECT_EQ (outcomes[0].status, TestStep::skipped) << c.engine;
        EXPECT_EQ (outcomes[1].status, TestStep::skipped) << c.engine;
        EXPECT_EQ (outcomes[2].status, c.rhythmStatus) << c.engine;
        EXPECT_EQ (outcomes[2].reason, c.rhythmReason) << c.engine;
        // takeLines() also empties the logger, so the count of two belongs to the current case
        // alone.
        EXPECT_EQ (svtest::linesContaining (logger.takeLines(),
                                            "INFO SoundMatchVectorEngineSuite: skipped, no sound-match library in this build")
                       .size(),
                   2)
            << c.engine;
    }
}

TEST_F (SoundMatchVectorEngineSuiteTest, aHarmonyVectorThatBreaksARuleFailsWithThatRulesText)
{
    using Fault = svtest::FakeVectorEngine::Fault;
    struct Case
    {
        juce::String name;
        int harmonySize;
        Fault fault;
        juce::String reason;
    };
    // A case breaks one rule and leaves the others intact, so the reason names the rule under
    // test. The first is one value short of 192; cases with {} change nothing in the result and
    // differ by size or name.
    const Case cases[] = {
        {"sound-match", 191, {}, "vector has 191 values, a Zezevaru harmony vector has 192"},
        {"zezevaru", 192, {}, "engine tagged 'zezevaru'"},
        {"sound-match", 192, [] (VectorResult& r) { r.vector.assign (192, 0.0f); }, "vector is all zeros"},
        {"sound-match", 192, [] (VectorResult& r) { r.vector[3] = std::numeric_limits<float>::infinity(); },
         "vector holds a non-finite value"},
        {"sound-match", 192, [] (VectorResult& r) { r.engineVersion = {}; }, "no engine version"},
        {"sound-match", 192, [] (VectorResult& r) { r.vector.clear(); r.error = "transcription produced no bars"; },
         "analysis failed: transcription produced no bars"},
    };
    for (const auto& c : cases)
    {
        // The fake passes its rhythm answers through the same hook, so the feature is checked to
        // leave those alone. The test of fault comes first because an empty one cannot be called.
        const auto harmonyOnly = [fault = c.fault] (VectorResult& r)
        {
            if (fault && r.feature == VectorFeature::harmony)
                fault (r);
        };
        SoundMatchVectorEngineSuite suite (
            std::make_unique<svtest::FakeVectorEngine> (c.name, c.harmonySize, 0, harmonyOnly), true);
        const auto outcomes = svtest::runSuiteOnScriptedClock (suite, 50);
        ASSERT_EQ (outcomes.size(), 3u);
        EXPECT_EQ (outcomes[0].status, TestStep::failed) << c.reason;
        EXPECT_EQ (outcomes[0].reason, c.reason);
    }
}

// Rhythm fails here too, since it never gets a decoded loop and so cannot reach the refusal that
// would let it pass.
TEST_F (SoundMatchVectorEngineSuiteTest, aLoopThatCannotBeWrittenFailsEveryRunningStepWithTheLoadersText)
{
    // A regular file where the work folders would go: nothing can be written there.
    const auto blocker = temp.getFolder().getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // Has to be set before the suite is built and stay in scope while it runs, so that its work
    // folder is looked for under the blocker.
    const svtest::ScopedEnvironmentVariable blocked ("TMPDIR", blocker.getFullPathName());

    SoundMatchVectorEngineSuite suite (std::make_unique<svtest::FakeVectorEngine> ("sound-match"), true);
    const auto outcomes = svtest::runSuiteOnScriptedClock (suite, 50);
    ASSERT_EQ (outcomes.size(), 3u);
    for (const auto& outcome : outcomes)
    {
        EXPECT_EQ (outcome.status, TestStep::failed);
        // A prefix is enough, because the path of the file follows it.
        EXPECT_TRUE (outcome.reason.startsWith ("decode failed: no reader for ")) << outcome.reason;
    }
    // The write warning has to be the first line logged. With an empty log, indexing a StringArray
    // gives an empty string, so the check fails cleanly.
    EXPECT_TRUE (logger.takeLines()[0].startsWith ("WARN SoundMatchVectorEngineSuite: could not write "));
    // Cleaning up the work folder must not delete the file that stood in its way.
    EXPECT_TRUE (blocker.existsAsFile());
}
} // namespace
