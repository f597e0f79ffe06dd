#pragma once

#include "TestStep.h"

#include <functional>

/** A step that decides on its first poll: the check function's text is the failure reason,
    and empty text means the check held. The check runs synchronously on the message thread. */
class CheckStep : public TestStep
{
public:
    using CheckFunction = std::function<juce::String()>;

    CheckStep (juce::String name, CheckFunction check);

    juce::String name() const override { return stepName; }
    void start() override {}
    Status poll (int ticks, int elapsedMs) override;

private:
    const juce::String stepName;
    const CheckFunction check;
};
