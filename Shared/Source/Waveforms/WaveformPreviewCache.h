#pragma once

#include <juce_core/juce_core.h>

class CloudItem;

/** The cache of the small waveform overviews that the user-interface application draws for
    items. The core's running instance is made by the waveform cache's start-up agent; until
    then the core has none. Every operation may be called from a request's worker thread. */
class WaveformPreviewCache
{
public:
    virtual ~WaveformPreviewCache() = default;

    /** Returns at once; fills the item's overview for the 32-byte content hash in the
        background. Does nothing for an invalid item handle or while the cache stops. */
    virtual void loadAndAddToCache (const CloudItem& item, const juce::MemoryBlock& sha) = 0;
    virtual void loadAndAddToCache (const juce::Uuid& item, const juce::MemoryBlock& sha) = 0;

    /** Empties the cache; false when that failed. */
    virtual bool clearCache() = 0;
};
