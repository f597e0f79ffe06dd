/*
 * Identifies a folder by what stat() reports, which follows links, so a link and the folder it
 * leads to compare as the same.
 */
#include "UserContent/FolderIdentity.h"

#include "Data/SvUtf8Text.h"
#include "Files/SvFileStatus.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

std::optional<FolderIdentity> FolderIdentity::of (const juce::File& folder)
{
    struct stat info
    {
    };
    if (::stat (Sv::nativePathOf (folder).c_str(), &info) != 0)
        return std::nullopt;
    // An inode number is unique only within its device, so both are kept.
    return FolderIdentity{(juce::uint64) info.st_dev, (juce::uint64) info.st_ino};
}

bool FolderIdentity::isMountPoint (const juce::File& folder)
{
    const auto self = of (folder), parent = of (folder.getParentDirectory());
    // A mounted volume has another device number than the folder around it; if either cannot be
    // read, the answer is no.
    return self.has_value() && parent.has_value() && self->device != parent->device;
}

juce::File FolderIdentity::resolved (const juce::File& file)
{
    char buffer[PATH_MAX];
    // realpath() fails when a part of the path does not exist; the caller then gets the path back
    // unresolved.
    if (::realpath (Sv::nativePathOf (file).c_str(), buffer) == nullptr)
        return file;
    return juce::File (Sv::textFromFileNameBytes (buffer, std::strlen (buffer)));
}

size_t FolderIdentity::pathLimitBytes()
{
    return PATH_MAX;
}
