#pragma once

#include <juce_core/juce_core.h>

namespace Sv
{
/** The preview cache folder, "preview_cache" in the files folder (not created here). */
juce::File getPreviewCacheFolder();

/** The preview file of a content hash: "<hash>.ogg", or "<hash>.noise.ogg" for the noised
    variant. The plug-in API opens these names itself, so they never change. A hash that is
    not more than 14 hexadecimal digits gives the empty file: the hash comes from the server
    and from plug-ins, and a "/" or ".." in it must never reach outside the folder. */
juce::File getPreviewCachePathForHash (const juce::String& hash, bool noise);
} // namespace Sv
