#pragma once

#include "SelfCheck/TestSuite.h"
#include "VectorArithmeticSteps.h"
#include "VectorEngineSource.h"
#include "VectorJobsAccess.h"

#include <functional>
#include <memory>
#include <vector>

/** The similarity-vector pipeline: after the five arithmetic steps it writes a synthetic C-major
    loop and checks, through the vector analysis jobs, that the sound-signature engine
    ("zezevaru") gives a 192-value harmony and a 704-value rhythm vector, that a second analysis
    gives the same harmony vector, that eight threads making and using engines of their own
    reproduce both vectors bit for bit, and that jobs are keyed per engine name while an unknown
    name fails. Message thread, except the eight workers of the parallel step. */
class VectorAnalysisSuite : public TestSuite
{
public:
    struct Components
    {
        std::function<std::unique_ptr<VectorEngineSource>()> makeEngines;
        VectorJobsAccess::Maker makeJobs;
        VectorArithmeticSteps::Arithmetic arithmetic;
    };

    /** Checks the real jobs, engines and codecs. */
    VectorAnalysisSuite();
    explicit VectorAnalysisSuite (Components components);
    /** Deletes the jobs and the work folder that a cut-short run left. */
    ~VectorAnalysisSuite() override;

    juce::String name() const override { return "VectorAnalysisSuite"; }
    void setUpFixture() override;
    void tearDownFixture() override;
    Steps createSteps() override;

    const juce::File& getWorkFolder() const noexcept { return workFolder; }

    /** What the steps share; the baselines are written by the first analysis step only. */
    struct Fixture
    {
        juce::File loop;
        std::unique_ptr<VectorEngineSource> engines;
        std::unique_ptr<VectorJobsAccess> jobs;
        std::vector<float> harmonyBaseline, rhythmBaseline;
    };

private:
    const Components components;
    juce::File workFolder;
    Fixture fixture;
};
