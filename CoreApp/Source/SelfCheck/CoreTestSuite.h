#pragma once

#include <juce_core/juce_core.h>

/** One self-check suite of the `--test` mode. The runner calls runStep on the message thread
    until the suite reports that it has finished. */
class CoreTestSuite
{
public:
    enum class StepResult
    {
        more,   ///< call again on the next tick
        passed, ///< finished, every check held
        failed  ///< finished, a check failed
    };

    virtual ~CoreTestSuite() = default;

    virtual juce::String getName() const = 0;
    /** A manual suite runs only when named with --suite=. */
    virtual bool isManual() const { return false; }
    virtual StepResult runStep() = 0;
};
