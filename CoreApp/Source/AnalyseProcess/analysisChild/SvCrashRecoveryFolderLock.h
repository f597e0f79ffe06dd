#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tkf
{
class InterProcessMutex;
}

/** The lock file inside one crash-recovery folder. A live owner holds it: the analysis child
    that writes records there, and the core whose child it is (so the folder is kept while its
    child restarts after a crash). A folder whose lock can be taken has no live owner and may be
    deleted; one whose lock is held belongs to a running child, even one of another run.
    One object per holder; message thread. */
class SvCrashRecoveryFolderLock
{
public:
    explicit SvCrashRecoveryFolderLock (const juce::File& folder);
    /** Releases the lock if held. */
    ~SvCrashRecoveryFolderLock();

    /** Takes the lock without waiting; the folder must exist. Ok when already held. */
    [[nodiscard]] juce::Result tryToAcquire();
    void release();
    bool isHeld() const noexcept { return held; }

    static constexpr const char* lockFileName = "crashRecovery.lock";

private:
    const juce::File lockFile;
    std::unique_ptr<tkf::InterProcessMutex> mutex;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (SvCrashRecoveryFolderLock)
};
