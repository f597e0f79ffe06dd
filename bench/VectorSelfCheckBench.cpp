// The eight-thread step of the vector analysis self-check: eight workers each making four
// sound-signature engines and analysing the 8 s loop 24 times, against the single-threaded
// baseline. Wall time, once over the built signature library and once over a fake engine, whose
// figure is what the workers' shared factory and the jobs cost.
#include "SelfCheck/Suites/VectorAnalysisSuite.h"
#include "Vectors/ZazizLibrary.h"

#include "BenchSupport.h"
#include "SelfCheck/Suites/VectorSuiteFakes.h"

#include <benchmark/benchmark.h>

#include <thread>

namespace
{
using Engine = VectorEngineFactory::Engine;

/** The factory over the built library and the shipped configuration folder. */
class BuiltSignatureEngines final : public VectorEngineSource
{
public:
    std::unique_ptr<VectorEngine> create (Engine engine) const override { return factory.create (engine); }
    bool hasEngine (Engine engine) const override { return factory.hasEngine (engine); }

private:
    const ZazizLibrary library{juce::File (SV_SIGNATURE_LIBRARY)};
    const VectorEngineFactory factory{juce::StringArray(), library, juce::File (SV_SIGNATURE_CONFIG_DIR)};
};

VectorAnalysisSuite::Components components (bool realEngine)
{
    return {[realEngine]() -> std::unique_ptr<VectorEngineSource>
            {
                if (realEngine)
                    return std::make_unique<BuiltSignatureEngines>();
                return std::make_unique<svtest::FakeEngineSource> (std::map<Engine, svtest::FakeEngineSource::Maker>{
                    {Engine::zezevaru, [] { return std::make_unique<svtest::FakeVectorEngine> ("zezevaru"); }}});
            },
            [] (std::unique_ptr<VectorEngine> outside, std::unique_ptr<VectorEngine> soundMatch, const juce::File&,
                const juce::String&) -> std::unique_ptr<VectorJobsAccess>
            { return std::make_unique<svtest::FakeVectorJobs> (std::move (outside), std::move (soundMatch)); },
            VectorArithmeticSteps::Arithmetic::real()};
}

/** Runs a step to its end on the real clock; its status. */
TestStep::Status runStep (TestStep& step)
{
    step.setUp();
    step.start();
    const auto started = juce::Time::getMillisecondCounter();
    auto status = TestStep::running;
    for (int tick = 1; status == TestStep::running; ++tick)
    {
        status = step.poll (tick, (int) (juce::Time::getMillisecondCounter() - started));
        if (status == TestStep::running)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    step.tearDown();
    return status;
}

void parallelEnginesStep (benchmark::State& state, bool realEngine)
{
    const auto world = benchsupport::makePrivateWorld ("sv-vector-suite-bench");
    ::setenv ("TMPDIR", world.getFullPathName().toRawUTF8(), 1);
    VectorAnalysisSuite suite (components (realEngine));
    suite.setUpFixture();
    auto steps = suite.createSteps();
    int failures = 0;
    for (size_t i = 0; i < 6; ++i) // the arithmetic steps and the first analysis, for the baselines
        failures += runStep (*steps[i]) == TestStep::succeeded ? 0 : 1;

    for (auto _ : state)
    {
        auto parallel = suite.createSteps();
        failures += runStep (*parallel[7]) == TestStep::succeeded ? 0 : 1;
    }
    state.counters["failedSteps"] = failures;
    suite.tearDownFixture();
    world.deleteRecursively();
}
} // namespace

BENCHMARK_CAPTURE (parallelEnginesStep, builtSignatureLibrary, true)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
BENCHMARK_CAPTURE (parallelEnginesStep, fakeEngine, false)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

int main (int argc, char** argv)
{
    return benchsupport::runBenchmarks (argc, argv);
}
