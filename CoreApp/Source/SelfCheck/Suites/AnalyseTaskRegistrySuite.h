#pragma once

#include "SelfCheck/TestSuite.h"

/** Checks the analysis child's rules for a hung decode and for restarting, on private
    task registries driven with fixed clock values, so every boundary is exact: a decode is
    hung only when more than 20,000 ms have passed beyond its allowed time, counted from its
    start or its last progress. No fixture; each check builds its own scenario. */
class AnalyseTaskRegistrySuite : public TestSuite
{
public:
    juce::String name() const override { return "AnalyseTaskRegistrySuite"; }
    void setUpFixture() override {}
    void tearDownFixture() override {}
    Steps createSteps() override;
};
