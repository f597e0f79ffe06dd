/*
 * Passes mount table changes from the platform watcher to the message thread through the notifier.
 */
#include "UserContent/MountedVolumeListChangeDetector.h"

MountedVolumeListChangeDetector::MountedVolumeListChangeDetector()
    : watcher (createMountTableWatcher ([this] { mountTableChanged(); }))
{
}

MountedVolumeListChangeDetector::~MountedVolumeListChangeDetector()
{
    // The watcher goes first, so that no late callback triggers the notifier again after the
    // cancel.
    watcher.reset();
    notifier.cancelPendingUpdate();
}
