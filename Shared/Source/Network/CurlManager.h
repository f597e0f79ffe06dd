#pragma once

#include <juce_core/juce_core.h>

/** The process-wide HTTP manager: one worker thread drives every transfer. Until that
    worker exists there are no transfers, and the operations below have nothing to do. */
class CurlManager
{
public:
    CurlManager() = default;
    virtual ~CurlManager() = default;

    /** Removes, without blocking, every transfer (active or queued) that the thread started.
        Nothing while the worker is not running. */
    virtual void removeConnectionsForThread (juce::Thread::ThreadID threadId);

    /** With true, blocks new transfers and cancels all active and pending ones. */
    virtual void cancelConnections (bool block);
};
