#pragma once

#include <juce_core/juce_core.h>

namespace Sv
{
/** The name of the virtual file system the folder lies on (proc, sysfs, cgroup, the device
    folder and their kin), or empty for any other folder and for one that cannot be read. Such
    a file system holds no user's files but the kernel's state, which a walk may never finish
    (every process's root and working folder lead back to the whole tree). The folder is
    reached through its path's bytes (Sv::nativePathOf), links followed. Any thread. */
juce::String pseudoFileSystemOf (const juce::File& folder);
} // namespace Sv
