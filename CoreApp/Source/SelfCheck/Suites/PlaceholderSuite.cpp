/*
 * The step takes its own copy of the suite's name, logs it when started, and reports skipped from
 * poll.
 */
#include "PlaceholderSuite.h"

#include "Logging/CoreLogger.h"

namespace
{
class NotInThisBuildStep : public TestStep
{
public:
    explicit NotInThisBuildStep (juce::String suite) : suiteName (std::move (suite)) {}

    juce::String name() const override { return "not in this build yet"; }
    void start() override { SV_CORE_LOG (info, suiteName + ": skipped, not in this build yet"); }
    // Ignores both arguments, so the first poll already ends the step and a run never waits on it.
    Status poll (int, int) override { return skipped; }

private:
    const juce::String suiteName;
};
} // namespace

PlaceholderSuite::PlaceholderSuite (juce::String name, bool isManualSuite)
    : suiteName (std::move (name)), manual (isManualSuite)
{
}

TestSuite::Steps PlaceholderSuite::createSteps()
{
    Steps steps;
    steps.push_back (std::make_unique<NotInThisBuildStep> (suiteName));
    return steps;
}
