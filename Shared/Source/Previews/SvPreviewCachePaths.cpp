/*
 * Builds preview cache paths, checking that a hash is purely hexadecimal before it becomes part of
 * a file name.
 */
#include "SvPreviewCachePaths.h"

#include "Files/SvFileLocations.h"

namespace Sv
{
juce::File getPreviewCacheFolder()
{
    return getSvFilesLocation().getChildFile ("preview_cache");
}

juce::File getPreviewCachePathForHash (const juce::String& hash, bool noise)
{
    // Fourteen digits fail and fifteen pass; containsOnly alone would accept an empty string.
    if (hash.length() <= 14 || ! hash.containsOnly ("0123456789abcdefABCDEF"))
        return {};
    return getPreviewCacheFolder().getChildFile (hash + (noise ? ".noise.ogg" : ".ogg"));
}
} // namespace Sv
