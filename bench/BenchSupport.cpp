/*
 * Helpers for benchmark programs: a bounded wait that keeps the message loop turning, a temporary
 * home named by environment variables, and the Google Benchmark run. The home must be made before
 * other code reads those variables.
 */
#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

namespace benchsupport
{
bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() >= deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    return true;
}

juce::File makePrivateWorld (const char* prefix)
{
    // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
    // real path afterwards.
    auto pattern = "/tmp/" + std::string (prefix) + "-XXXXXX";
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    for (const auto* name : {"HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
        ::setenv (name, pattern.c_str(), 1);
    return juce::File (pattern);
}
int runBenchmarks (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
} // namespace benchsupport
