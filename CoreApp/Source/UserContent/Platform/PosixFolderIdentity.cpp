#include "UserContent/FolderIdentity.h"

#include <climits>
#include <sys/stat.h>

std::optional<FolderIdentity> FolderIdentity::of (const juce::File& folder)
{
    struct stat info
    {
    };
    if (::stat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return std::nullopt;
    return FolderIdentity{(juce::uint64) info.st_dev, (juce::uint64) info.st_ino};
}

size_t FolderIdentity::pathLimitBytes()
{
    return PATH_MAX;
}
