#pragma once

#include "CurlSharedPtr.h"
#include "Startup/StartupClassInterface.h"

#include <juce_core/juce_core.h>

/** The owner handle of the process-wide HTTP worker: the cloud API client holds one, and
    shutdown and thread-stopping code use it to end transfers. Each manager keeps the one
    worker alive; when the last manager goes, every transfer is cancelled. Any thread. */
class CurlManager : public svsdk::StartupClassInterface
{
public:
    CurlManager();
    ~CurlManager() override;

    /** True while a worker exists. */
    bool isReady() override;

    /** Ends, without blocking, every transfer (active or queued) that the thread started, so
        that it returns from its request at once. Nothing while the worker is not running. */
    virtual void removeConnectionsForThread (juce::Thread::ThreadID threadId);

    /** Blocks (or unblocks) new transfers, then cancels every active and pending one. */
    virtual void cancelConnections (bool block);

private:
    CurlSharedPtr worker;
};
