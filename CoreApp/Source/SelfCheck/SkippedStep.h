#pragma once

#include "TestStep.h"

/** A step whose component cannot run here (no display, say): it ends as skipped on its
    first poll, under the name the real step has. The suite logs why, once. */
class SkippedStep : public TestStep
{
public:
    explicit SkippedStep (juce::String name);

    juce::String name() const override { return stepName; }
    void start() override {}
    Status poll (int ticks, int elapsedMs) override;

private:
    const juce::String stepName;
};
