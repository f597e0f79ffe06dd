// The transpose score jobs over a counting pitch-model backend and the real loader on
// generated files.
#include "Vectors/TransposeScoreJobs.h"

#include "InferenceBackend.h"
#include "SelfCheck/SelfCheckTestSupport.h"
#include "SharedTestEnvironment.h"
#include "Support/VectorJobsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

using namespace svtest;
using Phase = TransposeScoreJobs::State::Phase;
using Method = TransposeScoreJobs::Method;

namespace
{
// The tests and the backend share one of these through a shared_ptr. A test can therefore change
// behaviour and read the count while a job runs on another thread, which is why the fields are
// atomic.
struct BackendProbe
{
    std::atomic<int> runs{0};
    std::atomic<bool> throwing{false};
    std::atomic<int> delayMs{0};
};

/** Answers every window with one note, MIDI 62, and counts its runs. */
class CountingBackend final : public basic_pitch::InferenceBackend
{
public:
    explicit CountingBackend (std::shared_ptr<BackendProbe> probeToUse) : probe (std::move (probeToUse)) {}

    std::vector<basic_pitch::Tensor> run (const std::string&, const basic_pitch::Tensor& input,
                                          const std::vector<std::string>&) override
    {
        // Counted before the delay and the throw, so a failed run counts too and a test can see
        // that a run has started while it is still sleeping.
        ++probe->runs;
        if (probe->delayMs > 0)
            juce::Thread::sleep (probe->delayMs);
        if (probe->throwing)
            throw std::runtime_error ("model failed");
        const auto windows = input.shape[0];
        basic_pitch::Tensor notes{{windows, 172, 88}, std::vector<float> ((size_t) windows * 172 * 88)};
        // The 88 pitch bins start at MIDI 21, so MIDI 62 is bin 41. Window 0, frame 1 writes index
        // 1 * 88 + 41 = 129. Every other value stays at the zero the vector was filled with.
        for (int w = 0; w < windows; ++w)
            for (int f = 0; f < 172; ++f)
                notes.data[((size_t) w * 172 + (size_t) f) * 88 + (62 - 21)] = 0.9f;
        basic_pitch::Tensor onsets{{windows, 172, 88}, std::vector<float> ((size_t) windows * 172 * 88)};
        basic_pitch::Tensor contour{{windows, 172, 264}, std::vector<float> ((size_t) windows * 172 * 264)};
        return {notes, onsets, contour};
    }

private:
    std::shared_ptr<BackendProbe> probe;
};

class TransposeScoreJobsTest : public ::testing::Test
{
protected:
    TransposeScoreJobsTest()
    {
        environment.startLogging();
        logger = std::make_unique<RecordingCoreLogger>();
    }

    // The factory lambda captures a copy of the shared_ptr and not the fixture, so each backend it
    // makes keeps the probe alive by itself.
    std::unique_ptr<TransposeScoreJobs> makeJobs (bool enabled = true)
    {
        auto shared = probe;
        return std::make_unique<TransposeScoreJobs> (enabled, [shared] { return std::make_unique<CountingBackend> (shared); });
    }

    // Polls getState until the phase is no longer analysing. The result of the wait is ignored, so
    // after a timeout the last state comes back still analysing; callers must check the phase.
    static TransposeScoreJobs::State finished (TransposeScoreJobs& jobs, const TransposeScoreJobs::Side& reference,
                                               const TransposeScoreJobs::Side& candidate, Method method)
    {
        TransposeScoreJobs::State state;
        eventually ([&]
                    {
                        state = jobs.getState (reference, candidate, method);
                        return state.phase != Phase::analysing;
                    });
        return state;
    }

    int linesContaining (const juce::String& text)
    {
        int count = 0;
        for (const auto& line : logger->takeLines())
            count += line.contains (text) ? 1 : 0;
        return count;
    }

    SharedTestEnvironment environment;
    std::unique_ptr<RecordingCoreLogger> logger;
    std::shared_ptr<BackendProbe> probe = std::make_shared<BackendProbe>();
    // Must be declared before the two sides, because their initialisers write WAV files into it
    // and members are initialised in declaration order.
    TemporaryFolder folder;
    TransposeScoreJobs::Side keys{writeSineWav (folder.getChildFile ("keys.wav"), 2.0), 120.0};
    TransposeScoreJobs::Side bass{writeSineWav (folder.getChildFile ("bass.wav"), 2.0, 48000.0, 2), 120.0};
};
} // namespace

TEST (TransposeScoreJobsNamesTest, methodsMovesAndPhases)
{
    EXPECT_EQ (TransposeScoreJobs::methodFromString ("musical"), Method::musical);
    EXPECT_EQ (TransposeScoreJobs::methodFromString ("similarity"), Method::similarity);
    // Only the exact names parse: a capital, an empty string, a trailing space and a prefix each
    // give no value.
    for (const auto* text : {"Musical", "", "similarity ", "sim"})
        EXPECT_FALSE (TransposeScoreJobs::methodFromString (text).has_value()) << text;
    EXPECT_EQ (TransposeScoreJobs::methodToString (Method::similarity), "similarity");
    // A value outside the enum falls back to "musical".
    EXPECT_EQ (TransposeScoreJobs::methodToString ((Method) 7), "musical");

    // The move takes the shorter way round the octave: 7 semitones up becomes 7 - 12 = -5. The tie
    // at 6 goes down, to -6. Inputs an octave off wrap first, so -1 and 23 both act as 11 and give
    // -1.
    const int moves[] = {0, 1, 2, 3, 4, 5, -6, -5, -4, -3, -2, -1};
    for (int best = 0; best < 12; ++best)
    {
        EXPECT_EQ (TransposeScoreJobs::moveFor (best), moves[best]) << best;
        EXPECT_EQ (TransposeScoreJobs::moveFor (best + 12), moves[best]);
        EXPECT_EQ (TransposeScoreJobs::moveFor (best - 12), moves[best]);
    }

    const TransposeScoreJobs::State state;
    EXPECT_EQ (state.phase, Phase::none);
    EXPECT_FLOAT_EQ (state.acceptable, 0.75f);
    EXPECT_EQ (TransposeScoreJobs::phaseToString (state.phase), "unknown");
    EXPECT_EQ (TransposeScoreJobs::phaseToString ((TransposeScoreJobs::State::Phase) 9), "unknown");
    EXPECT_TRUE (TransposeScoreJobs::hasScorer());
}

TEST_F (TransposeScoreJobsTest, theAnalyserIsBuiltOnceAndEachFileProfiledOnce)
{
    const auto jobs = makeJobs();
    EXPECT_EQ (linesContaining ("INFO TransposeScoreJobs: sound-match transpose scorer available"), 1);
    EXPECT_EQ (linesContaining ("analyser built in"), 0); // not at start-up

    // Sixteen simultaneous requests for the same key must join one job; the count of "scored"
    // lines below proves that only one ran.
    const auto answers = onThreadsAtOnce<TransposeScoreJobs::State> (16, [&] { return jobs->request (keys, bass, Method::musical); });
    for (const auto& answer : answers)
        EXPECT_EQ (answer.phase, Phase::analysing);
    const auto musical = finished (*jobs, keys, bass, Method::musical);
    ASSERT_EQ (musical.phase, Phase::done);
    // A baseline instead of a fixed number, since the count depends on how many windows the two
    // files fill. It covers both files, as the musical job needs both profiles.
    const auto runsForBoth = probe->runs.load();
    EXPECT_GT (runsForBoth, 0);

    // Both methods, both roles: no file is decoded or profiled again.
    jobs->request (bass, keys, Method::similarity);
    jobs->request (keys, bass, Method::similarity);
    const auto similarity = finished (*jobs, keys, bass, Method::similarity);
    // Both similarity jobs must have ended before the run count is compared, or a late model run
    // would go unnoticed.
    ASSERT_EQ (finished (*jobs, bass, keys, Method::similarity).phase, Phase::done);
    ASSERT_EQ (similarity.phase, Phase::done);
    EXPECT_EQ (probe->runs.load(), runsForBoth);

    for (const auto& state : {musical, similarity})
    {
        EXPECT_EQ (state.move, TransposeScoreJobs::moveFor (state.best));
        EXPECT_FLOAT_EQ (state.acceptable, 0.75f);
        EXPECT_FALSE (state.unavailable);
        // Compares values, not positions, so a tie for the highest score is accepted.
        EXPECT_EQ (state.score[(size_t) state.best], *std::max_element (state.score.begin(), state.score.end()));
    }

    // Taken once, so that both counts look at the same batch of lines.
    const auto lines = logger->takeLines();
    int built = 0, scored = 0;
    for (const auto& line : lines)
    {
        built += line.startsWith ("INFO TransposeScoreJobs: analyser built in ") ? 1 : 0;
        // The log names the candidate first, then the reference. With the method in the prefix
        // too, neither similarity job can match.
        scored += line.startsWith ("INFO TransposeScoreJobs: bass.wav over keys.wav (musical): move "
                                   + juce::String (musical.move) + ", top ")
                      ? 1
                      : 0;
    }
    EXPECT_EQ (built, 1);
    EXPECT_EQ (scored, 1);
    EXPECT_EQ (jobs->request (keys, bass, Method::musical).phase, Phase::done);
}

TEST_F (TransposeScoreJobsTest, aFailingReferenceStopsBeforeTheCandidate)
{
    const auto jobs = makeJobs();
    const auto files = svtest::writeUndecodableFiles (folder.getFolder());
    ASSERT_TRUE (files.ok);
    const auto& [text, empty, fifo, link, ok] = files;

    // One pair of inputs with the failure it must give. Only the start of the message is compared,
    // because the text after "Decode failed: " is not fixed here.
    struct Case
    {
        TransposeScoreJobs::Side reference, candidate;
        const char* message; // the start of it
    };
    // The pipe is refused although its name ends in .wav, while the empty file gets as far as
    // decoding. The case with keys as reference stays last: it may run the model, and the shared
    // count is never reset between cases.
    const Case cases[] = {
        {{text, 0.0}, keys, "Reference: Cannot decode this file type: notes.txt"},
        {{fifo, 0.0}, keys, "Reference: Cannot decode this file type: pipe.wav"},
        {{folder.getChildFile ("gone.wav"), 0.0}, keys, "Reference: Cannot decode this file type: gone.wav"},
        {{empty, 0.0}, keys, "Reference: Decode failed: "},
        {keys, {fifo, 0.0}, "Candidate: Cannot decode this file type: pipe.wav"},
    };
    for (const auto& c : cases)
    {
        jobs->request (c.reference, c.candidate, Method::musical);
        const auto state = finished (*jobs, c.reference, c.candidate, Method::musical);
        EXPECT_EQ (state.phase, Phase::failed);
        EXPECT_TRUE (state.message.startsWith (c.message)) << state.message;
        EXPECT_FALSE (state.unavailable);
        if (c.reference.file != keys.file)
        {
            EXPECT_EQ (probe->runs.load(), 0) << "the candidate was profiled";
        }
    }
}

TEST_F (TransposeScoreJobsTest, aThrowingModelFailsTheKeyAndTheNextRequestRetries)
{
    const auto jobs = makeJobs();
    // Set after the jobs object exists but before the first request, so the very first model run
    // throws.
    probe->throwing = true;
    jobs->request (keys, bass, Method::similarity);
    const auto failed = finished (*jobs, keys, bass, Method::similarity);
    EXPECT_EQ (failed.phase, Phase::failed);
    EXPECT_EQ (failed.message, "Analysis failed: model failed");
    EXPECT_EQ (linesContaining ("WARN TransposeScoreJobs: Analysis failed: model failed ("
                                + TransposeScoreJobs::keyFor (keys, bass, Method::similarity) + ")"),
               1);

    probe->throwing = false;
    // A stored failure does not block its key: the same jobs object starts afresh and answers
    // analysing, whereas a finished key answers done at once.
    EXPECT_EQ (jobs->request (keys, bass, Method::similarity).phase, Phase::analysing);
    EXPECT_EQ (finished (*jobs, keys, bass, Method::similarity).phase, Phase::done);
}

TEST_F (TransposeScoreJobsTest, aDisabledScorerAnswersUnavailableAndStoresNothing)
{
    const auto jobs = makeJobs (false);
    EXPECT_EQ (linesContaining ("INFO TransposeScoreJobs: no transpose scorer available"), 1);
    // The refusal comes back directly from request, so there is nothing to wait for, and getState
    // afterwards still knows no such key.
    const auto state = jobs->request (keys, bass, Method::musical);
    EXPECT_EQ (state.phase, Phase::failed);
    EXPECT_EQ (state.message, "No transpose scorer available");
    EXPECT_TRUE (state.unavailable);
    EXPECT_EQ (jobs->getState (keys, bass, Method::musical).phase, Phase::none);
}

TEST_F (TransposeScoreJobsTest, shutdownRefusesRequestsWaitsForTheRunningJobAndKeepsStates)
{
    auto jobs = makeJobs();
    jobs->request (keys, bass, Method::musical);
    ASSERT_EQ (finished (*jobs, keys, bass, Method::musical).phase, Phase::done);

    // Shorter than the 300 ms each model run now takes, so shutdown outlasts the warning delay
    // while the job sleeps.
    jobs->setShutdownWarningDelay (50);
    probe->delayMs = 300;
    // A new file is needed to reach the model: keys and bass were profiled by the first job and
    // would not run it again.
    const TransposeScoreJobs::Side other{writeSineWav (folder.getChildFile ("other.wav"), 1.0), 90.0};
    jobs->request (other, keys, Method::musical);
    jobs->request (other, bass, Method::musical); // queued: dropped
    const auto runsBefore = probe->runs.load();
    // Makes sure the first job is inside the model when shutdown is called; a job still in the
    // queue would be dropped like the second one.
    ASSERT_TRUE (eventually ([&] { return probe->runs.load() > runsBefore; }));

    jobs->shutdown();
    EXPECT_EQ (linesContaining ("WARN TransposeScoreJobs: score job still running at shutdown"), 1);
    // The running job reached its end before shutdown returned.
    EXPECT_EQ (jobs->getState (other, keys, Method::musical).phase, Phase::done);
    // A dropped job keeps its analysing state for good, so polling it with finished would only
    // time out.
    EXPECT_EQ (jobs->getState (other, bass, Method::musical).phase, Phase::analysing);

    // The swapped roles make this a different key from the finished one. The refusal is returned
    // but not stored, and older results stay readable.
    const auto refused = jobs->request (bass, keys, Method::musical);
    EXPECT_EQ (refused.message, "Core is shutting down");
    EXPECT_FALSE (refused.unavailable);
    EXPECT_EQ (jobs->getState (bass, keys, Method::musical).phase, Phase::none);
    EXPECT_EQ (jobs->getState (keys, bass, Method::musical).phase, Phase::done);
    // A second shutdown must simply return.
    jobs->shutdown();
}
