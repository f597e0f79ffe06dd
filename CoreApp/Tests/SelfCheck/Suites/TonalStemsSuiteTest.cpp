/*
 * Tests how the tonal stems suite judges its three recipes, using fake jobs that answer at once
 * instead of separating audio. A script maps each recipe to the way its run ends; the fake turns
 * that into a job state and a run folder on disk, and the suite compares the two. The tests start
 * from a script that passes, change one thing, and check that just the matching step reacts. The
 * fixture's run() wires this together and keeps the run root and the list of requests for later
 * checks.
 */
#include "SelfCheck/Suites/TonalStemsSuite.h"

#include "../SelfCheckTestSupport.h"
#include "VectorSuiteFakes.h"

#include <thread>

namespace
{
using Engine = VectorEngineFactory::Engine;
using State = VectorJobsAccess::State;

/** How the fake jobs end one recipe, and what they leave in its run folder. */
struct RecipeRun
{
    State::Phase phase = State::Phase::done;
    juce::String label, message, reason;
    // The defaults lie well below the threshold, so a run that leaves them alone does not call for
    // the sound-match label.
    double bassShare = 0.0, threshold = 0.8;
    bool nothingTonal = false;
    // Name of the one file to leave out of the run folder; empty means the folder is complete.
    juce::String missingFile;
    // Writes a complete folder before the scripted one, to show that the suite reads the newer of
    // the two.
    bool olderCompleteRunFirst = false;
};

/** A run that ends in the phase with the label and message, the rest as by default. */
RecipeRun runEndingIn (State::Phase phase, juce::String label, juce::String message = {})
{
    RecipeRun run;
    run.phase = phase;
    run.label = std::move (label);
    run.message = std::move (message);
    return run;
}

/** Tonal-stems jobs that answer each recipe as scripted at once and write its run folder the
    way the real ones do: "<local time>-<input name>", a numbered sibling when it exists. */
class FakeTonalStemsJobs final : public VectorJobsAccess
{
public:
    // The order of outside and soundMatch matters, as hasEngine() indexes the array with the
    // Engine value.
    FakeTonalStemsJobs (juce::File root, std::map<juce::String, RecipeRun> script, bool outside, bool soundMatch)
        : runRoot (std::move (root)), runs (std::move (script)), engines{outside, soundMatch}
    {
    }

    State request (const juce::File& file, double, const juce::String& recipe) override
    {
        // Noted before the repeat check, so a recipe asked for twice appears twice and the exact
        // comparison in the tests would catch it.
        requested->add (recipe);
        // A repeated request gets the stored answer and writes no second run folder, which would
        // otherwise confuse the search for the newest one.
        if (states.count (recipe) > 0)
            return states[recipe];
        // A recipe missing from the script throws here, so scripts must cover whatever the suite
        // requests.
        const auto& run = runs.at (recipe);
        if (run.olderCompleteRunFirst)
        {
            // Nothing is left out of the older folder, so a suite that picked it by mistake would
            // pass the step and the test would notice.
            writeRunFolder (file, run, {});
            const auto second = juce::Time::getCurrentTime().toMilliseconds() / 1000;
            // Waits for the next whole second, because folder names carry no finer time: started
            // at 10:00:05.400, the loop ends just after 10:00:06. In the same second the newer
            // folder would get a number after the input name, and the test's check of the path's
            // ending would fail.
            while (juce::Time::getCurrentTime().toMilliseconds() / 1000 == second)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            // File times come from the kernel's coarse clock, which can trail the wall clock by
            // a tick: without a margin the newer folder may still get the older one's second.
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
        writeRunFolder (file, run, run.missingFile);
        State state{run.phase, {}, run.message, run.reason};
        // Vectors come just from finished runs; a failed one carries its message and reason
        // instead.
        if (run.phase == State::Phase::done)
        {
            VectorResult harmony;
            harmony.engine = run.label;
            harmony.engineVersion = "1";
            // Finite, not zero and of the harmony length, so the label remains the thing being
            // judged.
            harmony.vector.assign (192, 0.5f);
            state.results.push_back (harmony);
        }
        return states[recipe] = state;
    }

    State getState (const juce::File&, double, const juce::String& recipe) const override
    {
        const auto found = states.find (recipe);
        // A recipe not yet requested gives a default State and is not added to the map.
        return found != states.end() ? found->second : State();
    }

    bool hasEngine (Engine engine) const override { return engines[(int) engine]; }

    // Shared, so the test can still read the list after the suite has destroyed the jobs.
    std::shared_ptr<juce::StringArray> requested = std::make_shared<juce::StringArray>();

private:
    // Returns void because the ASSERT macros of GoogleTest need that. A failed one leaves just
    // this method, and request() carries on with the test already marked as failed.
    void writeRunFolder (const juce::File& input, const RecipeRun& run, const juce::String& missing) const
    {
        const auto folder = runRoot.getNonexistentChildFile (
            juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S") + "-" + input.getFileNameWithoutExtension(), "",
            true);
        ASSERT_TRUE (folder.createDirectory());
        for (const auto* name : {"vocals.wav", "bass.wav", "drums.wav", "other.wav", "tonal.wav"})
            if (missing != name)
            {
                // Four bytes are enough: the passing script uses the same content, so the steps
                // look at whether a stem exists and not at its audio.
                ASSERT_TRUE (folder.getChildFile (name).replaceWithText ("RIFF"));
            }
        if (missing != "decision.json")
        {
            // The juce::var made below takes over this reference-counted object and deletes it
            // when the statement ends, so the pointer must not be used after that.
            auto* decision = new juce::DynamicObject();
            decision->setProperty ("bassShareOfTonal", run.bassShare);
            decision->setProperty ("selectiveBassShare", run.threshold);
            decision->setProperty ("nothingTonal", run.nothingTonal);
            ASSERT_TRUE (folder.getChildFile ("decision.json").replaceWithText (juce::JSON::toString (juce::var (decision))));
        }
    }

    const juce::File runRoot;
    const std::map<juce::String, RecipeRun> runs;
    const bool engines[2];
    std::map<juce::String, State> states;
};

using Script = std::map<juce::String, RecipeRun>;

// The baseline in which the three steps pass. The drums recipe passes by failing: its loop has no
// tonal part, so the job must end with the reason nothingTonal and the decision must agree.
Script soundRuns()
{
    RecipeRun selective;
    selective.label = "tStems->Selective->sound-match";
    selective.bassShare = 0.8; // exactly the threshold: the sound-match label is expected
    RecipeRun standard;
    standard.label = "tStems->Standard";
    standard.bassShare = 0.1;
    RecipeRun drums;
    drums.phase = State::Phase::failed;
    drums.message = "nothing tonal in drums_only.wav";
    drums.reason = "nothingTonal";
    drums.nothingTonal = true;
    return {{"tstems-selective", selective}, {"tstems-standard", standard}, {"tstems-sound-match", drums}};
}

class TonalStemsSuiteTest : public svtest::PrivateTmpdirTest
{
protected:
    // Builds a suite around the scripted jobs, runs it and returns its outcomes. An empty
    // separatorReason means that the separator is available; any other text is the reason it is
    // not.
    std::vector<svtest::StepOutcome> run (std::map<juce::String, RecipeRun> script, juce::String separatorReason = {},
                                          bool outside = true, bool soundMatch = true)
    {
        // The engine source has no makers, as the fake jobs never use the engines handed to them.
        TonalStemsSuite suite ({[] { return std::make_unique<svtest::FakeEngineSource> (
                                         std::map<Engine, svtest::FakeEngineSource::Maker>{}); },
                                [&] (std::unique_ptr<VectorEngine>, std::unique_ptr<VectorEngine>, const juce::File& root,
                                     const juce::String&) -> std::unique_ptr<VectorJobsAccess>
                                {
                                    // Copied out of the factory because the suite, and the jobs
                                    // with it, are gone when run() returns.
                                    runRoot = root;
                                    auto jobs = std::make_unique<FakeTonalStemsJobs> (root, script, outside, soundMatch);
                                    requested = jobs->requested;
                                    return jobs;
                                },
                                [separatorReason] { return separatorReason; }});
        auto outcomes = svtest::runSuiteOnScriptedClock (suite, 50);
        // The folders are already deleted at this point, so tests may compare runRoot as a path
        // but cannot look inside it.
        EXPECT_FALSE (suite.getWorkFolder().exists());
        return outcomes;
    }

    svtest::RecordingCoreLogger logger;
    // Belongs to the latest run() and is replaced by the next one, as is requested.
    juce::File runRoot;
    std::shared_ptr<juce::StringArray> requested;
};

TEST_F (TonalStemsSuiteTest, recipesAreJudgedByTheirLabelTheirRunFolderAndTheirDecision)
{
    struct Case
    {
        const char* fault;
        std::function<void (std::map<juce::String, RecipeRun>&)> change;
        // Index of the step that must fail, or -1 when none should.
        int step;
        juce::String reason; // a reason ending in "(" is a prefix followed by the run folder's path
    };
    // Label cases turn on the share: 0.8 against a threshold of 0.8 counts as reached, so
    // "Standard" is wrong for the selective recipe and the reason prints the share as 0.80. File
    // cases remove one file, and the drums cases make the job or its decision deny that nothing
    // was tonal.
    const Case cases[] = {
        {"none", [] (Script&) {}, -1, ""},
        {"the Standard label at a share equal to the threshold",
         [] (Script& r) { r["tstems-selective"].label = "tStems->Selective->Standard"; }, 0,
         "bass share 0.80 but labelled 'tStems->Selective->Standard'"},
        {"a selective vector with a plain label", [] (Script& r) { r["tstems-selective"].label = "zezevaru"; }, 0,
         "vector labelled 'zezevaru'"},
        {"a standard vector with the sound-match label",
         [] (Script& r) { r["tstems-standard"].label = "tStems->sound-match"; }, 1,
         "vector labelled 'tStems->sound-match'"},
        {"a run without its drum stem", [] (Script& r) { r["tstems-standard"].missingFile = "drums.wav"; }, 1,
         "run folder has no drums.wav ("},
        {"a run without its decision", [] (Script& r) { r["tstems-selective"].missingFile = "decision.json"; }, 0,
         "run folder has no decision.json ("},
        {"an older complete run and a newer one without its tonal stem",
         [] (Script& r)
         {
             // The newer folder lacks tonal.wav and the older has it, so failing shows which one
             // was read.
             r["tstems-standard"].olderCompleteRunFirst = true;
             r["tstems-standard"].missingFile = "tonal.wav";
         },
         1, "run folder has no tonal.wav ("},
        {"a failed standard job",
         [] (Script& r) { r["tstems-standard"] = runEndingIn (State::Phase::failed, {}, "Decode failed: x"); }, 1,
         "tstems-standard job failed: Decode failed: x"},
        {"drums analysed as tonal",
         [] (Script& r) { r["tstems-sound-match"] = runEndingIn (State::Phase::done, "tStems->sound-match"); }, 2,
         "tstems-sound-match job done with reason '', expected to fail with 'nothingTonal'"},
        {"a nothing-tonal run whose decision says otherwise",
         [] (Script& r) { r["tstems-sound-match"].nothingTonal = false; }, 2,
         "decision.json does not say nothing tonal"},
    };
    for (const auto& c : cases)
    {
        // A fresh script per case keeps one fault from leaking into the next.
        auto script = soundRuns();
        c.change (script);
        const auto outcomes = run (script);
        ASSERT_EQ (outcomes.size(), 3u);
        for (int i = 0; i < 3; ++i)
        {
            const auto& outcome = outcomes[(size_t) i];
            // Steps other than the faulty one must succeed, which shows that a fault stays within
            // its own recipe.
            if (i != c.step)
            {
                EXPECT_EQ (outcome.status, TestStep::succeeded) << c.fault << ": " << outcome.reason;
                continue;
            }
            EXPECT_EQ (outcome.status, TestStep::failed) << c.fault;
            // Folder names contain the time of the run, so just the start and the end of such a
            // reason can be compared.
            if (c.reason.endsWith ("("))
            {
                // Of two run folders the newer one, which lacks the file, is the one read.
                const auto input = c.step == 0 ? juce::String ("-bass_and_drums") : juce::String ("-chord_and_drums");
                EXPECT_TRUE (outcome.reason.startsWith (c.reason + runRoot.getFullPathName() + "/")) << outcome.reason;
                EXPECT_TRUE (outcome.reason.endsWith (input + ")"))
                    << outcome.reason;
            }
            else
                EXPECT_EQ (outcome.reason, c.reason) << c.fault;
        }
    }
    // Collected after the loop, so it holds the lines of many cases; the first comes from the case
    // without a fault, whose numbers are those of soundRuns().
    const auto decisions = svtest::linesContaining (logger.takeLines(), "INFO TonalStemsSuite: tstems-selective, decision ");
    ASSERT_FALSE (decisions.isEmpty());
    EXPECT_EQ (decisions[0], "INFO TonalStemsSuite: tstems-selective, decision "
                             "{\"bassShareOfTonal\": 0.8, \"selectiveBassShare\": 0.8, \"nothingTonal\": false}");
}

// The scripted jobs would satisfy the steps, so a skip here can come just from the missing
// separator or engine.
TEST_F (TonalStemsSuiteTest, aMissingSeparatorOrEngineSkipsTheStepsThatNeedItAfterTheirRequest)
{
    struct Case
    {
        juce::String separatorReason;
        bool outside, soundMatch;
        std::vector<TestStep::Status> statuses;
        juce::StringArray lines;
    };
    // The selective recipe needs both engines and is skipped when either is gone. The standard one
    // needs zezevaru alone and the sound-match one needs sound-match alone, so they swap between
    // the last two cases.
    const Case cases[] = {
        {"symbol svstems_create not found", true, true,
         {TestStep::skipped, TestStep::skipped, TestStep::skipped},
         {"INFO TonalStemsSuite: skipped tstems-selective, no stem separator in this build (symbol svstems_create not found)",
          "INFO TonalStemsSuite: skipped tstems-standard, no stem separator in this build (symbol svstems_create not found)",
          "INFO TonalStemsSuite: skipped tstems-sound-match, no stem separator in this build (symbol svstems_create not "
          "found)"}},
        {"", true, false,
         {TestStep::skipped, TestStep::succeeded, TestStep::skipped},
         {"INFO TonalStemsSuite: skipped tstems-selective, no sound-match engine",
          "INFO TonalStemsSuite: skipped tstems-sound-match, no sound-match engine"}},
        {"", false, true,
         {TestStep::skipped, TestStep::skipped, TestStep::succeeded},
         {"INFO TonalStemsSuite: skipped tstems-selective, no zezevaru engine",
          "INFO TonalStemsSuite: skipped tstems-standard, no zezevaru engine"}},
    };
    for (const auto& c : cases)
    {
        const auto outcomes = run (soundRuns(), c.separatorReason, c.outside, c.soundMatch);
        ASSERT_EQ (outcomes.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ (outcomes[i].status, c.statuses[i]) << c.separatorReason << " " << outcomes[i].reason;
        // Requests are expected in full even for skipped steps, once per recipe and in this order,
        // so the suite may not test for the engine first and leave the request out.
        EXPECT_EQ (*requested, juce::StringArray ({"tstems-selective", "tstems-standard", "tstems-sound-match"}));
        // Comparing the complete list also rules out a skip line for a step that ran; the logger
        // is emptied here for the next case.
        EXPECT_EQ (svtest::linesContaining (logger.takeLines(), "skipped"), c.lines);
    }
}
} // namespace
