/*
 * Runs the stored check when polled and passes or fails by its text; a null function fails instead
 * of being called.
 */
#include "CheckStep.h"

CheckStep::CheckStep (juce::String name, CheckFunction checkFunction)
    : stepName (std::move (name)), check (std::move (checkFunction))
{
    jassert (check != nullptr);
}

TestStep::Status CheckStep::poll (int, int)
{
    failureReason = check != nullptr ? check() : juce::String ("the step has no check function");
    return failureReason.isEmpty() ? succeeded : failed;
}
