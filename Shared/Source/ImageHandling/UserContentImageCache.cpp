/*
 * Keeps one chosen picture per folder in a map that a mutex guards; a folder without an entry
 * reads as an empty juce::File, just like a stored empty one.
 */
#include "UserContentImageCache.h"

juce::File UserContentImageCache::getImage (const juce::Uuid& folder) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = images.find (folder);
    return found != images.end() ? found->second : juce::File();
}

void UserContentImageCache::setImage (const juce::Uuid& folder, const juce::File& image)
{
    const std::lock_guard<std::mutex> guard (lock);
    images[folder] = image;
}

void UserContentImageCache::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    images.clear();
}
