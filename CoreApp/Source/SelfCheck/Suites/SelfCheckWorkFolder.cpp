/*
 * Creates, empties and reads the temporary folders of the suites. The creation result is ignored
 * here, and a failed allocation while loading becomes an ordinary error result.
 */
#include "SelfCheckWorkFolder.h"

#include <new>

namespace SelfCheckWorkFolder
{
juce::File create (const juce::String& prefix)
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile (prefix + juce::Uuid().toString().substring (0, 8));
    [[maybe_unused]] const auto created = folder.createDirectory();
    return folder;
}

void remove (juce::File& folder)
{
    if (folder != juce::File() && folder.exists())
        [[maybe_unused]] const auto deleted = folder.deleteRecursively();
    // Makes a second call do nothing, so a tear-down and a destructor can both call this.
    folder = juce::File();
}

AudioFileLoader::Loaded load (const juce::File& file)
{
    try
    {
        AudioFileLoader loader;
        return loader.load (file);
    }
    catch (const std::bad_alloc&)
    {
        AudioFileLoader::Loaded failed;
        failed.error = "read failed for " + file.getFullPathName();
        return failed;
    }
}
} // namespace SelfCheckWorkFolder
