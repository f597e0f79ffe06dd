// The vector analysis jobs over fake engines, the real loader on generated files and the
// scripted stem splitter.
#include "Vectors/VectorAnalysisJobs.h"

#include "SelfCheck/SelfCheckTestSupport.h"
#include "SharedTestEnvironment.h"
#include "Support/ScriptedStemSplitter.h"
#include "Support/VectorJobsTestSupport.h"
#include "Vectors/TransposeScoreJobs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <sys/stat.h>

using namespace svtest;
using Phase = VectorAnalysisJobs::State::Phase;
using Script = FakeVectorEngine::Script;

namespace
{
// Drives VectorAnalysisJobs from request to stored state, with fake engines in place of the real
// ones and a scripted splitter for the stems. A test builds a jobs object with makeJobs, calls
// request to start a key, and then uses finished to poll getState until the key is no longer
// analysing. The shared probes count the engine calls and let a test hold, fail or interrupt them,
// while the recording logger returns the log lines written since it was last emptied. Probe
// settings have to be in place before the request, because the analysis runs while the test goes
// on.
class VectorAnalysisJobsTest : public ::testing::Test
{
protected:
    VectorAnalysisJobsTest()
    {
        // The recorder is held by pointer so that it can be built here, after logging has started;
        // a plain member would be constructed before this body runs.
        environment.startLogging();
        logger = std::make_unique<RecordingCoreLogger>();
    }

    // The stem script lives outside the fixture, so it is reset after each test. The recipe test
    // passes the addresses of its own local buffers, which no longer exist when the next test
    // begins.
    ~VectorAnalysisJobsTest() override { scriptStems(); }

    // A false flag passes a null engine, which stands for a build without it. An empty stemsReason
    // means that tonal stems are available and any other text says why they are not, so by default
    // the tests run without stems.
    std::unique_ptr<VectorAnalysisJobs> makeJobs (bool withZezevaru = true, bool withSoundMatch = true,
                                                  const juce::String& stemsReason = "no splitter here",
                                                  Script zezevaruScript = {"zezevaru"})
    {
        return std::make_unique<VectorAnalysisJobs> (
            withZezevaru ? std::make_unique<FakeVectorEngine> (zezevaruScript, zezevaruProbe) : nullptr,
            withSoundMatch ? std::make_unique<FakeVectorEngine> (Script{"sound-match", true, false}, soundMatchProbe)
                           : nullptr,
            juce::File(), stemsReason, scriptedStemSplitter());
    }

    // Returns the last state polled, even when the wait gives up, so a job that hangs shows up as
    // analysing in the caller's check. A key that was never requested has phase none, which ends
    // the wait at once; call request first.
    static VectorAnalysisJobs::State finished (VectorAnalysisJobs& jobs, const juce::File& file, double bpm,
                                               const juce::String& engine)
    {
        VectorAnalysisJobs::State state;
        eventually ([&]
                    {
                        state = jobs.getState (file, bpm, engine);
                        return state.phase != Phase::analysing;
                    });
        return state;
    }

    juce::StringArray lines() { return logger->takeLines(); }

    SharedTestEnvironment environment;
    std::unique_ptr<RecordingCoreLogger> logger;
    // The fixture shares the probes with the engines, so call counts and release flags can still
    // be read after the jobs object and its engines are gone.
    std::shared_ptr<EngineProbe> zezevaruProbe = std::make_shared<EngineProbe>();
    std::shared_ptr<EngineProbe> soundMatchProbe = std::make_shared<EngineProbe>();
    TemporaryFolder folder;
    // Members are initialised in the order of their declaration, so folder has to stay above this
    // line.
    juce::File loop = writeSineWav (folder.getChildFile ("loop 120.wav"), 1.5);
};
} // namespace

TEST (VectorJobKeysTest, tempiAreWrittenWithTwoCorrectlyRoundedDecimals)
{
    struct Case
    {
        double bpm;
        const char* text;
    };
    // The results follow the binary value, not the decimal one as typed: 2.675 is stored slightly
    // below the tie and gives 2.67, while 0.125 is an exact tie and goes to the even digit, 0.12.
    // A small negative tempo keeps its sign as -0.00.
    const Case cases[] = {{120.0, "120.00"},   {93.456, "93.46"},   {120.004, "120.00"}, {120.005, "120.00"},
                          {2.675, "2.67"},     {1.005, "1.00"},     {0.125, "0.12"},     {0.0, "0.00"},
                          {-3.5, "-3.50"},     {-0.001, "-0.00"},   {99.995, "100.00"},  {1e12, "1000000000000.00"}};
    const juce::File a ("/tmp/a.wav"), b ("/tmp/b.wav");
    for (const auto& c : cases)
    {
        char printed[64];
        // Checks the table against the C library first, so a wrong expected text is not mistaken
        // for a wrong key.
        std::snprintf (printed, sizeof (printed), "%.2f", c.bpm);
        EXPECT_STREQ (printed, c.text) << c.bpm;
        EXPECT_EQ (VectorAnalysisJobs::keyFor ("zezevaru", a, c.bpm), juce::String ("zezevaru|/tmp/a.wav|") + c.text);
        // Both sides write their tempo by the same rule, and the method name closes the key.
        EXPECT_EQ (TransposeScoreJobs::keyFor ({a, c.bpm}, {b, 90.0}, TransposeScoreJobs::Method::similarity),
                   juce::String ("/tmp/a.wav|") + c.text + "||/tmp/b.wav|90.00||similarity");
    }
    // Engine names in keys are case sensitive, and a score key depends on which file comes first.
    // The {} gives both score keys the same method, so only the order differs.
    EXPECT_NE (VectorAnalysisJobs::keyFor ("zezevaru", a, 1.0), VectorAnalysisJobs::keyFor ("Zezevaru", a, 1.0));
    EXPECT_NE (TransposeScoreJobs::keyFor ({a, 1.0}, {b, 1.0}, {}), TransposeScoreJobs::keyFor ({b, 1.0}, {a, 1.0}, {}));
}

TEST_F (VectorAnalysisJobsTest, engineNamesResolveByTheTable)
{
    struct Case
    {
        const char* name;
        bool zezevaru, soundMatch, stems;
        const char* engine; // empty: the failure below
        bool recipe;
        const char* failure;
    };
    // With stems, tstems-standard needs zezevaru, tstems-sound-match needs sound-match and
    // tstems-selective needs both. Without stems a recipe name falls back to a plain engine and
    // carries no recipe: zezevaru if present, even for tstems-sound-match, otherwise sound-match.
    // A plain engine name has no such fallback, so zezevaru fails although sound-match is there.
    const Case cases[] = {
        {"zezevaru", true, true, true, "zezevaru", false, ""},
        {"zezevaru", false, true, true, "", false, "No vector engine available"},
        {"sound-match", true, true, false, "sound-match", false, ""},
        {"sound-match", true, false, true, "", false, "No sound-match vector engine in this build"},
        {"tstems-standard", true, true, true, "zezevaru", true, ""},
        {"tstems-standard", false, true, true, "", false, "No zezevaru vector engine in this build"},
        {"tstems-sound-match", true, true, true, "sound-match", true, ""},
        {"tstems-sound-match", true, false, true, "", false, "No sound-match vector engine in this build"},
        {"tstems-selective", true, true, true, "zezevaru", true, ""},
        {"tstems-selective", false, true, true, "", false, "No zezevaru vector engine in this build"},
        {"tstems-selective", true, false, true, "", false, "No sound-match vector engine in this build"},
        {"tstems-selective", false, true, false, "sound-match", false, ""},
        {"tstems-sound-match", true, true, false, "zezevaru", false, ""},
        {"tstems-standard", false, false, false, "", false, "No vector engine available"},
        {"Zezevaru", true, true, true, "", false,
         "Unknown vector engine: 'Zezevaru' (zezevaru, sound-match or a tstems- recipe)"},
        {"", true, true, true, "", false, "Unknown vector engine: '' (zezevaru, sound-match or a tstems- recipe)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name) + (c.zezevaru ? " z" : "") + (c.soundMatch ? " s" : "") + (c.stems ? " stems" : ""));
        const auto jobs = makeJobs (c.zezevaru, c.soundMatch, c.stems ? "" : "missing");
        const auto resolved = jobs->resolve (c.name);
        // An empty engine column marks a row that must fail.
        if (juce::String (c.engine).isNotEmpty())
        {
            ASSERT_NE (resolved.engine, nullptr);
            EXPECT_EQ (resolved.engine->getName(), c.engine);
            EXPECT_EQ (resolved.recipe.has_value(), c.recipe);
        }
        else
        {
            EXPECT_EQ (resolved.engine, nullptr);
            EXPECT_EQ (resolved.failure.phase, Phase::failed);
            EXPECT_EQ (resolved.failure.message, c.failure);
            // Neither request nor getState stores or starts anything for it.
            EXPECT_EQ (jobs->request (loop, 120.0, c.name).message, c.failure);
            EXPECT_EQ (jobs->getState (loop, 120.0, c.name).message, c.failure);
        }
    }
    // All rows share the two probes, so one sum at the end covers the whole table; resolving a
    // name must not run an engine either.
    EXPECT_EQ (zezevaruProbe->calls + soundMatchProbe->calls, 0);
}

TEST_F (VectorAnalysisJobsTest, startUpLinesNameTheEnginesAndTheMissingStems)
{
    struct Case
    {
        bool zezevaru, soundMatch;
        const char* reason;
        juce::StringArray expected;
    };
    const auto separator = "tonal stems " + TonalStemSeparator::getVersion (scriptedStemSplitter());
    // The separator counts as an entry in the engines line, so "none" appears only when both
    // engines and the stems are absent. A missing splitter adds a second line that ends with the
    // given reason.
    const Case cases[] = {
        {true, true, "", {"INFO VectorAnalysisJobs: engines zezevaru 1.0, sound-match 1.0, " + separator}},
        {false, false, "", {"INFO VectorAnalysisJobs: engines " + separator}},
        {false, false, "no library",
         {"INFO VectorAnalysisJobs: engines none",
          "INFO VectorAnalysisJobs: tonal stems unavailable, a tonal stems engine setting runs Standard instead: no library"}},
        {false, true, "withheld", {"INFO VectorAnalysisJobs: engines sound-match 1.0",
                                   "INFO VectorAnalysisJobs: tonal stems unavailable, a tonal stems engine setting runs "
                                   "Standard instead: withheld"}},
    };
    for (const auto& c : cases)
    {
        // Empties the recorder, so that the comparison sees only what this row's construction and
        // destruction log.
        lines();
        makeJobs (c.zezevaru, c.soundMatch, c.reason).reset();
        EXPECT_EQ (lines(), c.expected);
    }
}

TEST_F (VectorAnalysisJobsTest, sixteenThreadsStartOneJobPerKeyAndDoneIsFinal)
{
    const auto jobs = makeJobs();
    // The hold is set before any thread asks. Without it the job could finish early and some of
    // the sixteen answers would be done instead of analysing.
    zezevaruProbe->holding = true;
    zezevaruProbe->open.reset();

    const auto answers = onThreadsAtOnce<VectorAnalysisJobs::State> (16, [&] { return jobs->request (loop, 120.0, "zezevaru"); });
    for (const auto& answer : answers)
        EXPECT_EQ (answer.phase, Phase::analysing);
    // Another tempo with the same two decimals is the same key; getState starts nothing.
    EXPECT_EQ (jobs->request (loop, 120.004, "zezevaru").phase, Phase::analysing);
    // A tempo nobody requested stays at none, which is written as "unknown" in text form.
    EXPECT_EQ (jobs->getState (loop, 90.0, "zezevaru").phase, Phase::none);
    EXPECT_EQ (VectorAnalysisJobs::phaseToString (Phase::none), "unknown");

    // The flag is cleared before the signal, so the hold is already off when the waiting call
    // wakes.
    zezevaruProbe->holding = false;
    zezevaruProbe->open.signal();
    const auto done = finished (*jobs, loop, 120.0, "zezevaru");
    ASSERT_EQ (done.phase, Phase::done);
    ASSERT_EQ (done.results.size(), 2u);
    EXPECT_EQ (done.results[0].feature, VectorFeature::harmony);
    EXPECT_EQ (done.results[1].feature, VectorFeature::rhythm);
    // One job makes two calls, one for each feature. Sixteen separate jobs would have made 32.
    EXPECT_EQ (zezevaruProbe->calls, 2);

    EXPECT_EQ (jobs->request (loop, 120.0, "zezevaru").phase, Phase::done);
    // Gives a wrongly started second job time to reach the engine; without the pause the count
    // could be compared too early and pass.
    juce::Thread::sleep (50);
    EXPECT_EQ (zezevaruProbe->calls, 2);
}

TEST_F (VectorAnalysisJobsTest, aFailedKeyIsStartedAgainByTheNextRequest)
{
    const auto jobs = makeJobs();
    // The first run uses up this single failure, with both features failing in it, so the second
    // run succeeds.
    zezevaruProbe->failuresLeft = 1;
    jobs->request (loop, 100.0, "zezevaru");
    const auto failed = finished (*jobs, loop, 100.0, "zezevaru");
    EXPECT_EQ (failed.phase, Phase::failed);
    EXPECT_EQ (failed.message, "Analysis failed: harmony: not yet; rhythm: not yet");
    EXPECT_TRUE (failed.results.empty());
    // The line is looked for as soon as the failed state is seen, so the job has to log before it
    // publishes that state.
    EXPECT_TRUE (lines().contains ("WARN VectorAnalysisJobs: Analysis failed: harmony: not yet; rhythm: not yet ("
                                   + VectorAnalysisJobs::keyFor ("zezevaru", loop, 100.0) + ")"));

    EXPECT_EQ (jobs->getState (loop, 100.0, "zezevaru").phase, Phase::failed); // getState does not retry
    // The retry answers analysing at once and does not repeat the stored failure.
    EXPECT_EQ (jobs->request (loop, 100.0, "zezevaru").phase, Phase::analysing);
    EXPECT_EQ (finished (*jobs, loop, 100.0, "zezevaru").phase, Phase::done);
}

TEST_F (VectorAnalysisJobsTest, filesThatCannotBeDecodedFailWithoutOpeningThem)
{
    const auto jobs = makeJobs();
    const auto files = svtest::writeUndecodableFiles (folder.getFolder());
    // Checked before the paths are used, since the table below would mean nothing if a file could
    // not be set up.
    ASSERT_TRUE (files.ok);
    const auto& [text, empty, fifo, link, ok] = files;

    struct Case
    {
        juce::File file;
        const char* message; // the start of it
    };
    // Opening a named pipe for reading blocks until a writer appears, which would hang the job, so
    // such paths must be refused beforehand. Only the empty file gets as far as the decoder, hence
    // its different message.
    const Case cases[] = {{folder.getChildFile ("missing.wav"), "Cannot decode this file type"},
                          {text, "Cannot decode this file type"},
                          {fifo, "Cannot decode this file type"},
                          {link, "Cannot decode this file type"},
                          {folder.getFolder(), "Cannot decode this file type"},
                          {empty, "Decode failed: "}};
    for (const auto& c : cases)
    {
        jobs->request (c.file, 0.0, "zezevaru");
        const auto state = finished (*jobs, c.file, 0.0, "zezevaru");
        EXPECT_EQ (state.phase, Phase::failed) << c.file.getFullPathName();
        EXPECT_TRUE (state.message.startsWith (c.message)) << state.message;
        // The reason field stays empty for ordinary failures; the recipe test below shows a case
        // that fills it.
        EXPECT_TRUE (state.reason.isEmpty());
    }
    EXPECT_EQ (zezevaruProbe->calls, 0);
}

TEST_F (VectorAnalysisJobsTest, aPartialFailureIsDoneAndNamedInTheSummaryLine)
{
    // This script lets harmony succeed and makes rhythm report an error.
    const auto jobs = makeJobs (true, true, "none", {"zezevaru", true, true, {}, "rhythm broke"});
    const auto file = writeSineWav (folder.getChildFile ("stereo.wav"), 7.5, 48000.0, 2);
    // Drops the start-up lines, so that exactly one line is left to count after the analysis.
    lines();
    jobs->request (file, 93.456, "zezevaru");
    const auto state = finished (*jobs, file, 93.456, "zezevaru");
    // One feature that succeeded is enough for done; the other keeps its error in its own result.
    ASSERT_EQ (state.phase, Phase::done);
    ASSERT_EQ (state.results.size(), 2u);
    EXPECT_TRUE (state.results[0].succeeded());
    EXPECT_EQ (state.results[1].error, "rhythm broke");

    const auto logged = lines();
    ASSERT_EQ (logged.size(), 1);
    // Times vary from run to run, hence the pattern. The tempo is logged with one decimal, so
    // 93.456 reads 93.5 here although the key holds 93.46. The failed feature still has a time and
    // is named again with its error in brackets.
    const std::regex expected ("INFO VectorAnalysisJobs: zezevaru analysed 7\\.5s at 48000Hz, bpm 93\\.5, decode "
                               "[0-9]+ms, harmony [0-9]+ms rhythm [0-9]+ms \\(rhythm: rhythm broke\\)");
    EXPECT_TRUE (std::regex_match (logged[0].toStdString(), expected)) << logged[0];

    // The duration is rounded to one decimal (0.26 s gives 0.3).
    const auto odd = writeSineWav (folder.getChildFile ("odd.wav"), 0.26, 22050.0);
    // The sound-match fake delivers harmony alone, so its line has no rhythm time and no bracket.
    jobs->request (odd, 0.0, "sound-match");
    EXPECT_EQ (finished (*jobs, odd, 0.0, "sound-match").phase, Phase::done);
    const std::regex soundMatchLine ("INFO VectorAnalysisJobs: sound-match analysed 0\\.3s at 22050Hz, bpm 0\\.0, "
                                     "decode [0-9]+ms, harmony [0-9]+ms");
    const auto soundMatchLogged = lines();
    ASSERT_FALSE (soundMatchLogged.isEmpty());
    EXPECT_TRUE (std::regex_match (soundMatchLogged[0].toStdString(), soundMatchLine)) << soundMatchLogged[0];
}

TEST_F (VectorAnalysisJobsTest, exceptionsOfAnEngineEndTheKeyFailed)
{
    struct Case
    {
        std::function<void (VectorFeature)> thrower;
        const char* message;
    };
    // The text of a standard exception is passed on. An empty text and a thrown value that is not
    // an exception object both become "unknown error".
    const Case cases[] = {{[] (VectorFeature) { throw std::runtime_error ("model failed"); }, "Analysis failed: model failed"},
                          {[] (VectorFeature) { throw std::runtime_error (""); }, "Analysis failed: unknown error"},
                          {[] (VectorFeature) { throw 42; }, "Analysis failed: unknown error"}};
    double bpm = 1.0;
    for (const auto& c : cases)
    {
        const auto jobs = makeJobs();
        zezevaruProbe->onCall = c.thrower;
        jobs->request (loop, bpm, "zezevaru");
        const auto state = finished (*jobs, loop, bpm, "zezevaru");
        EXPECT_EQ (state.phase, Phase::failed);
        EXPECT_EQ (state.message, c.message);
        // The probe outlives this round's jobs object, so the thrower has to be removed or the
        // retry would fail as well.
        zezevaruProbe->onCall = {};
        // The job thread must have survived the exception, and the key must be free to start
        // again.
        EXPECT_EQ (jobs->request (loop, bpm, "zezevaru").phase, Phase::analysing);
        EXPECT_EQ (finished (*jobs, loop, bpm, "zezevaru").phase, Phase::done);
        bpm += 1.0;
    }
}

TEST_F (VectorAnalysisJobsTest, afterShutdownRequestsAreRefusedAndStoredStatesStillAnswer)
{
    auto jobs = makeJobs();
    jobs->request (loop, 120.0, "zezevaru");
    ASSERT_EQ (finished (*jobs, loop, 120.0, "zezevaru").phase, Phase::done);

    jobs->shutdown();
    // A second shutdown must do no harm, and the destructor still follows when the test ends.
    jobs->shutdown();
    const auto refused = jobs->request (loop, 60.0, "zezevaru");
    EXPECT_EQ (refused.phase, Phase::failed);
    EXPECT_EQ (refused.message, "Core is shutting down");
    // The refusal is only an answer to the caller and is not stored under the key.
    EXPECT_EQ (jobs->getState (loop, 60.0, "zezevaru").phase, Phase::none);
    EXPECT_EQ (jobs->getState (loop, 120.0, "zezevaru").phase, Phase::done);
    // After shutdown, request refuses even a finished key, while getState still returns its
    // result.
    EXPECT_EQ (jobs->request (loop, 120.0, "zezevaru").message, "Core is shutting down");
}

TEST_F (VectorAnalysisJobsTest, shutdownWaitsForARunningJobBeforeReleasingItsEngine)
{
    auto jobs = makeJobs();
    // Well below the 400 ms that each engine call sleeps, so the warning falls due while the job
    // is still running.
    jobs->setShutdownWarningDelay (50);
    std::atomic<bool> started{false};
    zezevaruProbe->onCall = [&] (VectorFeature)
    {
        started = true;
        juce::Thread::sleep (400);
    };
    jobs->request (loop, 120.0, "zezevaru");
    jobs->request (loop, 121.0, "zezevaru"); // queued: dropped by the shutdown
    // Without this wait the shutdown might come before the first job starts and drop it along with
    // the queued one.
    ASSERT_TRUE (eventually ([&] { return started.load(); }));

    // Destroying the object has to shut it down and block until the running job has ended. The
    // fixture keeps the probe alive for the checks that follow.
    jobs.reset();
    EXPECT_TRUE (zezevaruProbe->released);
    EXPECT_FALSE (zezevaruProbe->releasedDuringCall);
    EXPECT_EQ (zezevaruProbe->calls, 2); // the running job ran to its end, the queued one never ran
    EXPECT_TRUE (lines().contains ("WARN VectorAnalysisJobs: analysis job still running at shutdown"));
}

TEST_F (VectorAnalysisJobsTest, recipesRunOverTheStemsAndNothingTonalIsAReason)
{
    const int samples = 44100;
    juce::AudioBuffer<float> mix (1, samples), silent (1, samples);
    // A new juce::AudioBuffer does not zero its samples, so silence has to be written.
    silent.clear();
    for (int i = 0; i < samples; ++i)
        mix.setSample (0, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 110.0 * i / 44100.0));
    const auto file = folder.getChildFile ("drums.wav");
    TonalStemsAnalysis::writeWav (file, mix, 44100.0);

    const auto jobs = makeJobs (true, true, "");
    // Drums are the third stem and the tonal remainder is the fourth. With all sound in the drums
    // the recipe has nothing to analyse.
    scriptStems (&silent, &silent, &mix, &silent); // all drums
    jobs->request (file, 120.0, "tstems-standard");
    const auto nothing = finished (*jobs, file, 120.0, "tstems-standard");
    EXPECT_EQ (nothing.phase, Phase::failed);
    // The reason is a fixed word that code can test for, apart from the message meant for people.
    EXPECT_EQ (nothing.reason, "nothingTonal");
    EXPECT_TRUE (nothing.message.isNotEmpty());

    scriptStems (&silent, &silent, &silent, &mix); // all tonal
    // The same key can run again only because it ended as failed; a done key would have returned
    // its stored result.
    jobs->request (file, 120.0, "tstems-standard");
    const auto done = finished (*jobs, file, 120.0, "tstems-standard");
    ASSERT_EQ (done.phase, Phase::done);
    // A recipe gives one result, where the plain engine gives one for each feature, and names
    // itself by the recipe's label.
    ASSERT_EQ (done.results.size(), 1u);
    EXPECT_EQ (done.results[0].engine, TonalStemsRecipe::fromName ("tstems-standard")->getLabel());
    // The recipe's key is its own: the plain engine's key was never analysed.
    EXPECT_EQ (jobs->getState (file, 120.0, "zezevaru").phase, Phase::none);
}

TEST_F (VectorAnalysisJobsTest, oldTonalStemsRunsAreRemovedBeforeTheFirstAnalysis)
{
    const auto oldRun = TonalStemsAnalysis::defaultOutputRoot().getChildFile ("2020-01-01 old run");
    ASSERT_TRUE (oldRun.createDirectory());
    // juce::Time counts months from zero, so this is 1 January 2020. The time is set after the
    // folder is created, since creation stamps it with the present.
    oldRun.setLastModificationTime (juce::Time (2020, 0, 1, 0, 0));
    // Starts as true, so the test also fails if the engine is never called.
    std::atomic<bool> presentAtAnalysis{true};
    // Looks for the folder from inside the engine call, which proves that it was removed before
    // the analysis and not merely by the end of the test.
    zezevaruProbe->onCall = [&] (VectorFeature) { presentAtAnalysis = oldRun.exists(); };

    const auto jobs = makeJobs();
    jobs->request (loop, 120.0, "zezevaru");
    ASSERT_EQ (finished (*jobs, loop, 120.0, "zezevaru").phase, Phase::done);
    EXPECT_FALSE (presentAtAnalysis);
}
