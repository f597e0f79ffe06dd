#include "UserContent/FolderIdentity.h"

#include <climits>
#include <cstdlib>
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

juce::File FolderIdentity::resolved (const juce::File& file)
{
    char buffer[PATH_MAX];
    if (::realpath (file.getFullPathName().toRawUTF8(), buffer) == nullptr)
        return file;
    return juce::File (juce::String::fromUTF8 (buffer));
}

size_t FolderIdentity::pathLimitBytes()
{
    return PATH_MAX;
}
