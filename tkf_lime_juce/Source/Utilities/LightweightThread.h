#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace tkf
{
/** A thread ("sv lightweight thread") that runs one function, started at construction. The
    function receives the thread so it can poll threadShouldExit(). The destructor signals the
    thread and waits up to the stop timeout (the framework's stopThread). */
class LightweightThread : public juce::Thread
{
public:
    LightweightThread (std::function<void (juce::Thread*)> function, int stopTimeoutMs);
    ~LightweightThread() override;

    void run() override;

private:
    std::function<void (juce::Thread*)> function;
    const int stopTimeoutMs;
};
} // namespace tkf
