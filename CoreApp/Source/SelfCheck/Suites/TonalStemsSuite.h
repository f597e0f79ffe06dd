#pragma once

#include "SelfCheck/TestSuite.h"
#include "VectorEngineSource.h"
#include "VectorJobsAccess.h"

#include <functional>
#include <memory>

/** Checks the tonal-stems recipes of the vector analysis jobs on three synthetic stereo loops it
    writes (a bass line with drums, a chord with drums, drums alone): the label of each recipe's
    harmony vector, the five stems and "decision.json" every run leaves in its run folder, and
    the nothing-tonal outcome. The jobs run the separation on their own thread; the steps poll
    them from the message thread. */
class TonalStemsSuite : public TestSuite
{
public:
    struct Components
    {
        std::function<std::unique_ptr<VectorEngineSource>()> makeEngines;
        VectorJobsAccess::Maker makeJobs;
        /** Why the stem separator cannot be used; empty when it can. */
        std::function<juce::String()> separatorUnavailableReason;
    };

    /** Checks the real jobs with the engines of a factory that withholds none. */
    TonalStemsSuite();
    explicit TonalStemsSuite (Components components);
    /** Deletes the jobs and the work folder that a cut-short run left. */
    ~TonalStemsSuite() override;

    juce::String name() const override { return "TonalStemsSuite"; }
    void setUpFixture() override;
    void tearDownFixture() override;
    Steps createSteps() override;

    const juce::File& getWorkFolder() const noexcept { return workFolder; }

    /** What the steps share. */
    struct Fixture
    {
        juce::File runRoot;
        juce::File bassAndDrums, chordAndDrums, drumsOnly;
        std::unique_ptr<VectorEngineSource> engines;
        std::unique_ptr<VectorJobsAccess> jobs;
        juce::String separatorReason;
    };

private:
    const Components components;
    juce::File workFolder;
    Fixture fixture;
};
