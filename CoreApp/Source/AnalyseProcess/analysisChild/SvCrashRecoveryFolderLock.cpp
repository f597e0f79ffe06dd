/*
 * Wraps an inter-process mutex on a lock file in a held flag, so that a repeated tryToAcquire or
 * release does nothing.
 */
#include "SvCrashRecoveryFolderLock.h"

#include "InterProcess/InterProcessMutex.h"

// lockFile is declared before mutex, so it is ready when mutex is made from it.
SvCrashRecoveryFolderLock::SvCrashRecoveryFolderLock (const juce::File& folder)
    : lockFile (folder.getChildFile (lockFileName)), mutex (tkf::InterProcessMutex::createForLockFile (lockFile))
{
}

SvCrashRecoveryFolderLock::~SvCrashRecoveryFolderLock()
{
    release();
}

juce::Result SvCrashRecoveryFolderLock::tryToAcquire()
{
    if (held)
        return juce::Result::ok();
    auto result = mutex->enter (0);
    held = result.wasOk();
    return result;
}

void SvCrashRecoveryFolderLock::release()
{
    if (held)
        mutex->exit();
    held = false;
}
