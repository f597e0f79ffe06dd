#pragma once

#include "SelfCheck/TestSuite.h"
#include "Vectors/JobPhase.h"

#include <array>
#include <functional>
#include <memory>

/** The transposition scoring jobs on two synthetic loops it writes, a C-major loop and the same
    loop three semitones higher: the loop over itself asks for no move and scores acceptably, and
    the higher loop is told to come down three semitones, with the musical and the similarity
    method. The jobs score on their own thread; the steps poll them from the message thread. */
class TransposeScoreSuite : public TestSuite
{
public:
    /** A key's state as the steps read it. */
    struct Score
    {
        using Phase = vectorjobs::Phase;
        Phase phase = Phase::none;
        std::array<float, 12> scores{}; ///< one per upward transposition of 0..11 semitones
        int best = 0;
        int move = 0;
        float acceptable = 0.75f;
        juce::String message;
    };

    /** What the suite uses of the transpose score jobs: methods 0 musical, 1 similarity. */
    class Jobs
    {
    public:
        virtual ~Jobs() = default;
        virtual Score request (const juce::File& reference, const juce::File& candidate, double bpm, int method) = 0;
        virtual Score getState (const juce::File& reference, const juce::File& candidate, double bpm,
                                int method) const = 0;
    };

    struct Components
    {
        std::function<bool()> hasScorer;
        std::function<std::unique_ptr<Jobs>()> makeJobs;
    };

    /** TransposeScoreJobs with its scorer enabled, seen through Jobs. */
    static std::unique_ptr<Jobs> makeRealJobs();

    /** Checks TransposeScoreJobs with its scorer enabled. */
    TransposeScoreSuite();
    explicit TransposeScoreSuite (Components components);
    /** Deletes the jobs and the work folder that a cut-short run left. */
    ~TransposeScoreSuite() override;

    juce::String name() const override { return "TransposeScoreSuite"; }
    void setUpFixture() override;
    void tearDownFixture() override;
    Steps createSteps() override;

    const juce::File& getWorkFolder() const noexcept { return workFolder; }
    /** Null when the build has no scorer. */
    const Jobs* getJobs() const noexcept { return fixture.jobs.get(); }

    /** "move M, best B, acceptable A, scores [s0 ... s11]", numbers with two decimals. */
    static juce::String describe (const Score& state);

    struct Fixture
    {
        juce::File reference, candidate;
        std::unique_ptr<Jobs> jobs;
    };

private:
    const Components components;
    juce::File workFolder;
    Fixture fixture;
};
