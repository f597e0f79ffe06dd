#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>

/** The image chosen for each user-content folder, by item uuid. Owned by the core's context
    while the library database is open; any thread. The search for images in the folder tree
    arrives with the user-content library; until then the cache holds only what is put in. */
class UserContentImageCache
{
public:
    UserContentImageCache() = default;

    /** The folder's image, or a default-constructed file when none is known. */
    juce::File getImage (const juce::Uuid& folder) const;
    void setImage (const juce::Uuid& folder, const juce::File& image);
    void clear();

private:
    mutable std::mutex lock;
    std::map<juce::Uuid, juce::File> images; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (UserContentImageCache)
};
