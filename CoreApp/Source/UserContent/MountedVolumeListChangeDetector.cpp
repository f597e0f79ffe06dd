#include "UserContent/MountedVolumeListChangeDetector.h"

MountedVolumeListChangeDetector::MountedVolumeListChangeDetector()
    : watcher (createMountTableWatcher ([this] { mountTableChanged(); }))
{
}

MountedVolumeListChangeDetector::~MountedVolumeListChangeDetector()
{
    watcher.reset();
    notifier.cancelPendingUpdate();
}

bool MountedVolumeListChangeDetector::isPseudoFileSystem (const juce::String& type)
{
    static const juce::StringArray pseudo{"proc",       "sysfs",      "devtmpfs",  "devpts", "cgroup",      "cgroup2",
                                          "securityfs", "debugfs",    "tracefs",   "pstore", "bpf",         "configfs",
                                          "fusectl",    "mqueue",     "hugetlbfs", "autofs", "binfmt_misc", "efivarfs",
                                          "selinuxfs",  "rpc_pipefs", "nsfs",      "ramfs"};
    return pseudo.contains (type);
}
