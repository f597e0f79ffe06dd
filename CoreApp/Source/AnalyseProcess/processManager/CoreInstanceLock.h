#pragma once

#include <juce_core/juce_core.h>

/** The per-user single-instance lock of the core: an exclusive flock on an empty file that
    is created with mode 0600 and never deleted. The lock is held exactly as long as this
    object keeps the file open. Message thread. */
class CoreInstanceLock
{
public:
    enum Result
    {
        acquired = 0,
        heldByAnotherProcess = 1,
        couldNotBeTaken = 2
    };

    explicit CoreInstanceLock (juce::File lockFile);
    ~CoreInstanceLock();

    /** The application name followed by ".lock" in the product's machine folder. */
    static juce::File fileFor (const juce::String& applicationName);

    [[nodiscard]] Result tryToAcquire();

    const juce::File& getFile() const noexcept { return file; }

    /** Why the last tryToAcquire gave couldNotBeTaken. */
    const juce::String& getFailureReason() const noexcept { return failureReason; }

    /** "acquired", "held by another process", "could not be taken"; empty for other values. */
    static juce::String describe (int result);

private:
    const juce::File file;
    juce::String failureReason;
    int descriptor = -1;

    JUCE_DECLARE_NON_COPYABLE (CoreInstanceLock)
};
