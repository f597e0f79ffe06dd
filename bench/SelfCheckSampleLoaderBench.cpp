// The sample loader self-check's 21 checks as the --test run makes them: writing, reading
// whole and in chunks, and loading about 12.5 s of stereo audio per check in eight formats.
#include "SelfCheck/Suites/AnalyseSampleLoaderSuite.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

namespace
{
void sampleLoaderSuiteChecks (benchmark::State& state)
{
    const auto world = benchsupport::makePrivateWorld ("sv-loader-suite-bench");
    ::setenv ("TMPDIR", world.getFullPathName().toRawUTF8(), 1);
    int failures = 0;
    for (auto _ : state)
    {
        AnalyseSampleLoaderSuite suite;
        suite.setUpFixture();
        for (auto& step : suite.createSteps())
        {
            step->start();
            failures += step->poll (1, 0) == TestStep::succeeded ? 0 : 1;
        }
        suite.tearDownFixture();
    }
    state.counters["failedChecks"] = failures;
    world.deleteRecursively();
}
} // namespace

BENCHMARK (sampleLoaderSuiteChecks)->Unit (benchmark::kMillisecond)->Iterations (3);

int main (int argc, char** argv)
{
    return benchsupport::runBenchmarks (argc, argv);
}
