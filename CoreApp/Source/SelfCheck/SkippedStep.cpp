/*
 * Answers skipped from every poll, so the runner retires the step in the tick that starts it.
 */
#include "SkippedStep.h"

SkippedStep::SkippedStep (juce::String name) : stepName (std::move (name)) {}

TestStep::Status SkippedStep::poll (int, int)
{
    return skipped;
}
