#pragma once

#include <juce_core/juce_core.h>

namespace svsdk
{
/** Readiness of a long-lived service, as the start-up sequence asks it. */
class StartupClassInterface
{
public:
    virtual ~StartupClassInterface() = default;

    virtual bool isReady() = 0;
    virtual juce::String getStatus() { return {}; }
};
} // namespace svsdk
