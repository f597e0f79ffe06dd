#pragma once

#include <juce_core/juce_core.h>

class CloudItem;

/** A root whose folder is itself a mount point (a drive's volume mounted there) is marked so
    in the library. Once the drive is unmounted, the folder is the empty mount point left
    behind, not the drive: such a root counts as there only while a volume is mounted on it
    again, so it goes offline and keeps its items instead of being scanned empty. A mark once
    made stays. Any thread; the caller of markIfMountPoint holds a write transaction. */
namespace RootVolume
{
/** Marks the root when its folder is a mount point now. */
void markIfMountPoint (CloudItem& root, const juce::File& folder);

/** Whether the root's folder is there: a folder, and a mount point when the root is marked. */
bool isThere (const CloudItem& root);
} // namespace RootVolume
