#pragma once

#include "ImageHandling/FolderPictureCache.h"

/** The picture of each user-content folder for the core's item image route. Owned by the
    core's context while the library database is open; any thread. Folders are found through
    the database's directory cache and the "*.jpg;*.png" pattern follows the platform's
    file-name case rule; nothing in the core empties it, so a picture once chosen stays. */
class UserContentImageCache : public FolderPictureCache
{
public:
    UserContentImageCache() : FolderPictureCache (Rules{! juce::File::areFileNamesCaseSensitive(), true}) {}

    juce::File getCustomImageFile (const CloudItem& item) { return getFromOrAddToCache (item); }
    void invalidateImageCacheForItem (const CloudItem& item) { partiallyInvalidateCache (item); }
    void invalidateImageCache() { invalidateCache(); }
};
