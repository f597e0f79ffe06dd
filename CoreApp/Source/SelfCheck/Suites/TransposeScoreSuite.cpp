/*
 * Scores a loop against itself and against a copy three semitones higher, and checks which move
 * the jobs advise. Set-up writes both loops and makes the jobs only when a scorer exists; without
 * one the jobs pointer stays null and the steps end skipped. Otherwise a step requests a score and
 * polls it under the same reference, candidate, tempo and method, then lets its check function
 * judge the finished state.
 */
#include "TransposeScoreSuite.h"

#include "Logging/CoreLogger.h"
#include "SelfCheckWorkFolder.h"
#include "SyntheticLoops.h"
#include "Vectors/TransposeScoreJobs.h"

namespace
{
constexpr const char* suiteName = "TransposeScoreSuite";
constexpr int timeLimitMs = 90000;
constexpr double tempo = 120.0;
constexpr double cRoot = 261.63;
// Three equal-tempered semitones above cRoot: 261.63 * 2^(3/12) = 311.13.
constexpr double eFlatRoot = 311.1322574981619;

using Score = TransposeScoreSuite::Score;
using Check = std::function<juce::String (const Score&)>;

// One scoring request and the check of its result. Files and jobs are read through the fixture
// reference at each call, so the fixture must outlive the step.
class ScoreStep final : public TestStep
{
public:
    ScoreStep (TransposeScoreSuite::Fixture& f, juce::String stepName, bool overItself, int method, Check check)
        : fixture (f), stepName (std::move (stepName)), overItself (overItself), method (method),
          check (std::move (check))
    {
    }

    juce::String name() const override { return stepName; }

    void start() override
    {
        if (fixture.jobs == nullptr)
        {
            SV_CORE_LOG (info, juce::String (suiteName) + ": skipped, no transpose scorer in this build");
            isSkipped = true;
            return;
        }
        fixture.jobs->request (fixture.reference, candidate(), tempo, method);
    }

    // Reads the job afresh on each call and ends as soon as its phase is failed or done. At
    // exactly 90,000 ms an analysing job may still run on.
    Status poll (int, int elapsedMs) override
    {
        if (isSkipped)
            return skipped;
        const auto state = fixture.jobs->getState (fixture.reference, candidate(), tempo, method);
        switch (state.phase)
        {
        case Score::Phase::failed:
            failureReason = "score failed: " + state.message;
            return failed;
        case Score::Phase::done:
            failureReason = check (state);
            return failureReason.isEmpty() ? succeeded : failed;
        case Score::Phase::analysing:
            if (elapsedMs <= timeLimitMs)
                return running;
            failureReason = "timed out";
            return failed;
        // Phase::none ends up here: the jobs hold no state for a key that start() requested.
        default:
            failureReason = "job vanished";
            return failed;
        }
    }

private:
    const juce::File& candidate() const { return overItself ? fixture.reference : fixture.candidate; }

    TransposeScoreSuite::Fixture& fixture;
    const juce::String stepName;
    const bool overItself;
    const int method;
    const Check check;
    bool isSkipped = false;
};

// Index 0 is the score without transposition. It may equal the acceptable limit: with a limit of
// 0.75, a score of 0.75 passes and 0.74 fails.
juce::String checkOverItself (const Score& state)
{
    if (state.move != 0)
        return "expected move 0: " + TransposeScoreSuite::describe (state);
    if (state.acceptable > state.scores[0])
        return "expected the unmoved score to be acceptable: " + TransposeScoreSuite::describe (state);
    return {};
}

// The sign and octave matter: moving up 9 semitones reaches the same note names as moving down 3,
// but a move of 9 fails.
juce::String checkDownThree (const Score& state)
{
    return state.move == -3 ? juce::String() : "expected move -3: " + TransposeScoreSuite::describe (state);
}

} // namespace

TransposeScoreSuite::TransposeScoreSuite()
    : TransposeScoreSuite (
          Components{TransposeScoreJobs::hasScorer, makeRealJobs})
{
}

TransposeScoreSuite::TransposeScoreSuite (Components c) : components (std::move (c)) {}

// Runs this class's own tear-down, as virtual calls in a destructor do.
TransposeScoreSuite::~TransposeScoreSuite()
{
    tearDownFixture();
}

juce::String TransposeScoreSuite::describe (const Score& state)
{
    juce::StringArray scores;
    for (const auto score : state.scores)
        scores.add (juce::String (score, 2));
    return "move " + juce::String (state.move) + ", best " + juce::String (state.best) + ", acceptable " +
           juce::String (state.acceptable, 2) + ", scores [" + scores.joinIntoString (" ") + "]";
}

void TransposeScoreSuite::setUpFixture()
{
    // Clears what an earlier run left, so jobs is null again and stays so if there is no scorer.
    tearDownFixture();
    workFolder = SelfCheckWorkFolder::create ("sv_transpose_suite_");
    fixture.reference = workFolder.getChildFile ("triad_c_120bpm.wav");
    fixture.candidate = workFolder.getChildFile ("triad_eb_120bpm.wav");
    // Both loops are tried even if the first can't be written; a failure is logged and set-up goes
    // on.
    for (const auto& [file, root] : {std::pair (fixture.reference, cRoot), std::pair (fixture.candidate, eFlatRoot)})
        if (! SyntheticLoops::writeTriadLoop (file, root))
            SV_CORE_LOG (warn, juce::String (suiteName) + ": could not write " + file.getFullPathName());
    if (components.hasScorer())
        fixture.jobs = components.makeJobs();
}

void TransposeScoreSuite::tearDownFixture()
{
    // Dropped before the folder goes, because the jobs score its files on their own thread.
    fixture.jobs.reset();
    SelfCheckWorkFolder::remove (workFolder);
}

TestSuite::Steps TransposeScoreSuite::createSteps()
{
    Steps steps;
    steps.push_back (std::make_unique<ScoreStep> (
        fixture, "a loop over itself asks for no move and rates acceptable", true, 0, checkOverItself));
    steps.push_back (std::make_unique<ScoreStep> (
        fixture, "the loop pitched up three semitones asks to come back down three", false, 0, checkDownThree));
    // Same files as the step before, but the method is part of the key, so this is a separate
    // request.
    steps.push_back (std::make_unique<ScoreStep> (
        fixture, "similarity: the loop pitched up three semitones asks to come back down three", false, 1,
        checkDownThree));
    return steps;
}
