#pragma once

#include "ImageHandling/FolderPictureCache.h"

/** The user-content engine's folder pictures. Owned by the user-content facade, which empties
    it when "defaultUcImage" changes; the indexer empties it when a scan starts. The
    "*.jpg;*.png" pattern ignores case, so "COVER.JPG" counts on every platform. Any thread.
    @see FolderPictureCache */
class UcImageCache : public FolderPictureCache
{
public:
    UcImageCache() : FolderPictureCache (Rules{true, false}) {}

    juce::File getFileForCloudItem (const CloudItem& item) { return getFromOrAddToCache (item); }
};
