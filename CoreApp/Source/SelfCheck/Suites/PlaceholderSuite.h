#pragma once

#include "SelfCheck/TestSuite.h"

/** Holds a suite's place in the registry, under its name and manual flag, until the
    component it checks is in this build. Its one step logs "<name>: skipped, not in this
    build yet" and ends as skipped, which the run counts apart from passed steps. */
class PlaceholderSuite : public TestSuite
{
public:
    PlaceholderSuite (juce::String suiteName, bool manual);

    juce::String name() const override { return suiteName; }
    bool isManual() const override { return manual; }
    void setUpFixture() override {}
    void tearDownFixture() override {}
    Steps createSteps() override;

private:
    const juce::String suiteName;
    const bool manual;
};
