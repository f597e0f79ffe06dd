#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tkf
{
/** A lock shared by the current user's processes, named by any text. The thread that holds
    it may enter again; other threads of the same process wait just as other processes do.
    The lock lives only while some process holds it: a process that dies releases it.
    The implementation is chosen by create(); the Linux one uses flock on a file in the
    user's private runtime folder. */
class InterProcessMutex
{
public:
    virtual ~InterProcessMutex() = default;

    /** @param timeoutMs -1 waits without limit, 0 only tries.
        @returns ok once held; a failure says why (time-out, or no usable lock folder). */
    [[nodiscard]] virtual juce::Result enter (int timeoutMs = -1) = 0;

    /** Releases one successful enter() of the calling thread. */
    virtual void exit() = 0;

    /** The file the lock is taken on; none when there is no usable lock folder. */
    virtual juce::File getLockFile() const = 0;

    /** The lock of that name, kept in the user's private runtime folder. */
    static std::unique_ptr<InterProcessMutex> create (const juce::String& name);

    /** The lock held on the given file, created when missing (e.g. a single-instance lock
        that must sit in a known place). The file's folder must exist. */
    static std::unique_ptr<InterProcessMutex> createForLockFile (const juce::File& lockFile);
};
} // namespace tkf
