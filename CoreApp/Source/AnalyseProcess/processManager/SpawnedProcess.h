#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

/** A program started by this process and watched until it ends. The child inherits standard
    input only: its standard output and error go to the null device and no other descriptor
    of this process reaches it. The end of the child is noticed at once, not at the next poll.
    Owned and used on one thread (the message thread in the core); only the exit callback
    runs elsewhere. The implementation is chosen by start(). */
class SpawnedProcess
{
public:
    virtual ~SpawnedProcess() = default;

    virtual int getProcessId() const = 0;
    virtual bool isRunning() = 0;

    /** Sends SIGKILL and waits briefly for the end. @returns false when the signal could not be sent. */
    virtual bool kill() = 0;

    /** Whether the process has ended by a fatal signal that a fault of its own raises (SIGSEGV,
        SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP, or any signal that dumped core); false
        while it runs, after an exit, and after a kill from outside (SIGKILL, SIGTERM...). */
    virtual bool endedByCrash() { return false; }

    /** Starts arguments[0] (an absolute path) with the arguments, arguments[0] included.
        @param onExit called once, on a watcher thread, when the process ends; it must not
                      destroy the object.
        @param process receives the started process on success. */
    [[nodiscard]] static juce::Result start (const juce::StringArray& arguments, std::function<void()> onExit,
                                             std::unique_ptr<SpawnedProcess>& process);
};
