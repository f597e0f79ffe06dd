#pragma once

#include <juce_events/juce_events.h>

#include <memory>

namespace tkf
{
class InterProcessMutex;
}

/** Holds the per-user inter-process lock "juceAppLock_" + an application name for the life
    of a process; the analysis child makes one for "StemvaultCoreAnalysis". It is never
    registered for broadcasts: the callback only exists for the other instance's hand-over
    form ("<name>/<command line>"). Message thread. */
class SvMultipleInstanceHandler : private juce::ActionListener
{
public:
    explicit SvMultipleInstanceHandler (const juce::String& applicationName);
    /** Releases the lock if held. */
    ~SvMultipleInstanceHandler() override;

    /** One try, without waiting. */
    bool tryToEnterLock();
    bool holdsLock() const noexcept { return held; }

private:
    void actionListenerCallback (const juce::String& message) override;

    const juce::String applicationName;
    std::unique_ptr<tkf::InterProcessMutex> lock;
    bool held = false;
};
