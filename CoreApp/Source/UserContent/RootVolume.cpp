/*
 * Tells a mounted drive from the bare folder it leaves behind, using a mark on the root that is
 * set at one time and checked at another.
 */
#include "UserContent/RootVolume.h"

#include "Databases/Items/CloudItem.h"
#include "Files/SvFileStatus.h"
#include "SvAttribs.h"
#include "UserContent/FolderIdentity.h"

namespace RootVolume
{
void markIfMountPoint (CloudItem& root, const juce::File& folder)
{
    // The mark is looked up first, so a marked root costs no file system check and no second
    // write.
    if (! root.hasAttribute (SvAttribs::ucVolumeRoot) && FolderIdentity::isMountPoint (folder))
        root.setAttribute (SvAttribs::ucVolumeRoot, "1");
}

bool isThere (const CloudItem& root)
{
    const auto path = root.getAttribute (SvAttribs::localUserContentRoot);
    if (path.isEmpty())
        return false;
    const juce::File folder (path);
    if (! Sv::FileStatus::of (folder).isDirectory)
        return false;
    // An unmarked root needs only its folder. A marked one whose drive is unmounted still has a
    // folder here, but it is no mount point, so the result is false.
    return ! root.hasAttribute (SvAttribs::ucVolumeRoot) || FolderIdentity::isMountPoint (folder);
}
} // namespace RootVolume
