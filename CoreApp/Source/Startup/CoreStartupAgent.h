#pragma once

#include <juce_core/juce_core.h>

struct CoreContext;

/** One step of the core's start-up: makes one group of services and stores them in the
    context, and destroys them again when stopped. CoreStartupManager sets `started` and calls
    every operation on the message thread. */
class CoreStartupAgent
{
public:
    virtual ~CoreStartupAgent() = default;

    /** Whether what the step needs exists; later steps wait while this is false. */
    virtual bool canStart (CoreContext& context) = 0;
    virtual void start (CoreContext& context) = 0;
    /** The step's services are usable; by default as soon as it has started. */
    virtual bool isReady (CoreContext&) { return started; }
    virtual void stop (CoreContext& context) = 0;
    virtual juce::String getName() const = 0;
    /** What the user is told while the step is not ready; empty by default. */
    virtual juce::String getBusyMessage (CoreContext&) { return {}; }

    bool started = false;
};
