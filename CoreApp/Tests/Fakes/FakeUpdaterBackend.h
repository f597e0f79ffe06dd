#pragma once

#include "AutoUpdate/UpdaterBackend.h"

#include <memory>

/** An update framework that does what the test says: records checks and, on request, asks
    the install gate as the real framework does before it relaunches. The state is shared so
    a test keeps its handle after the coordinator took the backend. */
class FakeUpdaterBackend final : public UpdaterBackend
{
public:
    struct State
    {
        std::function<bool()> gate;
        juce::String feedUrl;
        juce::Array<bool> checks; ///< the inBackground flag of each check
        juce::Result checkResult = juce::Result::ok(); ///< what every check answers
    };

    explicit FakeUpdaterBackend (std::shared_ptr<State> s) : state (std::move (s)) {}

    void setInstallGate (std::function<bool()> gate) override { state->gate = std::move (gate); }
    juce::Result configure (const juce::String& feedUrl) override
    {
        state->feedUrl = feedUrl;
        return juce::Result::ok();
    }
    juce::Result checkNow (bool inBackground) override
    {
        state->checks.add (inBackground);
        return state->checkResult;
    }

private:
    std::shared_ptr<State> state;
};
