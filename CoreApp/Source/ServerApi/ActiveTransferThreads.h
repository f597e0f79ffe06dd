#pragma once

#include <juce_core/juce_core.h>

#include <mutex>
#include <vector>

class CurlManager;

/** The threads of one owner that are inside an HTTP transfer now, so that the owner can end
    those transfers at once when it has to stop (a stalled server otherwise holds the thread
    until the transfer's own time-outs). A thread is listed while a Scope it made lives; a
    thread may be listed more than once. Any thread. */
class ActiveTransferThreads
{
public:
    /** Lists the calling thread for its lifetime. */
    class Scope
    {
    public:
        explicit Scope (ActiveTransferThreads& owner);
        ~Scope();

    private:
        ActiveTransferThreads& owner;
        const juce::Thread::ThreadID thread;
        JUCE_DECLARE_NON_COPYABLE (Scope)
    };

    /** Ends, without blocking, every transfer the listed threads have open. A transfer a
        listed thread starts afterwards is not touched: callers refuse new transfers first. */
    void cancelAll (CurlManager& manager) const;

    int getNumThreads() const;

private:
    mutable std::mutex lock;
    std::vector<juce::Thread::ThreadID> threads; // guarded by lock
};
