// The real vector analysis and transpose score jobs behind the interfaces the vector self-check
// suites use.
#include "TransposeScoreSuite.h"
#include "VectorJobsAccess.h"

#include "Vectors/TransposeScoreJobs.h"
#include "Vectors/VectorAnalysisJobs.h"

namespace
{
using Score = TransposeScoreSuite::Score;

/** VectorAnalysisJobs seen through the suites' interface. */
class RealVectorJobs final : public VectorJobsAccess
{
public:
    // Takes over both engines by moving them into the jobs, so they live as long as this adapter;
    // either pointer may be null.
    RealVectorJobs (std::unique_ptr<VectorEngine> outside, std::unique_ptr<VectorEngine> soundMatch,
                    const juce::File& root, const juce::String& reason)
        : jobs (std::move (outside), std::move (soundMatch), root, reason)
    {
    }

    State request (const juce::File& file, double bpm, const juce::String& engineName) override
    {
        return jobs.request (file, bpm, engineName);
    }
    State getState (const juce::File& file, double bpm, const juce::String& engineName) const override
    {
        return jobs.getState (file, bpm, engineName);
    }
    // A null pointer from the jobs means they own no such engine, so the suites learn of its
    // presence without touching the engine itself.
    bool hasEngine (VectorEngineFactory::Engine engine) const override { return jobs.engineFor (engine) != nullptr; }

private:
    VectorAnalysisJobs jobs;
};

/** TransposeScoreJobs seen through the suite's interface. */
class RealTransposeScoreJobs final : public TransposeScoreSuite::Jobs
{
public:
    // The suite gives one tempo for the pair, so the reference and the candidate are both
    // requested at that same bpm; getState must build the same pairs to ask about the same job.
    Score request (const juce::File& reference, const juce::File& candidate, double bpm, int method) override
    {
        return toScore (jobs.request ({reference, bpm}, {candidate, bpm}, toMethod (method)));
    }
    Score getState (const juce::File& reference, const juce::File& candidate, double bpm, int method) const override
    {
        return toScore (jobs.getState ({reference, bpm}, {candidate, bpm}, toMethod (method)));
    }

private:
    // Only 1 selects similarity; every other number, 0 and negatives included, falls to musical.
    static TransposeScoreJobs::Method toMethod (int method)
    {
        return method == 1 ? TransposeScoreJobs::Method::similarity : TransposeScoreJobs::Method::musical;
    }
    // Copies the jobs' state field by field into the suite's own type, so the suite needs no
    // knowledge of TransposeScoreJobs.
    static Score toScore (const TransposeScoreJobs::State& state)
    {
        Score score;
        score.phase = state.phase;
        // The length comes from the source alone, so score.scores must have at least as many
        // elements as state.score.
        std::copy (state.score.begin(), state.score.end(), score.scores.begin());
        score.best = state.best;
        score.move = state.move;
        score.acceptable = state.acceptable;
        score.message = state.message;
        return score;
    }

    // hasScorer() is asked once, while the adapter is constructed, and its answer goes to the
    // jobs' constructor.
    TransposeScoreJobs jobs{TransposeScoreJobs::hasScorer()};
};
} // namespace

// Both engines arrive by value, so the caller gives up ownership with the call.
std::unique_ptr<VectorJobsAccess> VectorJobsAccess::makeReal (std::unique_ptr<VectorEngine> outsideEngine,
                                                              std::unique_ptr<VectorEngine> soundMatchEngine,
                                                              const juce::File& stemsRoot,
                                                              const juce::String& separatorUnavailableReason)
{
    return std::make_unique<RealVectorJobs> (std::move (outsideEngine), std::move (soundMatchEngine), stemsRoot,
                                             separatorUnavailableReason);
}

std::unique_ptr<TransposeScoreSuite::Jobs> TransposeScoreSuite::makeRealJobs()
{
    return std::make_unique<RealTransposeScoreJobs>();
}
