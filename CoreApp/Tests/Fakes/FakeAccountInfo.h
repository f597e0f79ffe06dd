#pragma once

#include "Ui/CoreAccountInfo.h"

/** Account information that counts what it is asked; the test delivers the fetch results. */
class FakeAccountInfo final : public CoreAccountInfo
{
public:
    void triggerLoad() override { ++loads; }
    void clearValues() override { ++clears; }
    juce::var getProperty (const juce::Identifier&) const override { return {}; }

    int loads = 0, clears = 0;
};
