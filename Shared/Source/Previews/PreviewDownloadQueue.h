#pragma once

#include <juce_core/juce_core.h>

/** Where the audio preview of a catalogue item is asked for. The preview agent's queues
    implement it and download on the agent's thread; a request returns at once. Any thread. */
class PreviewDownloadQueue
{
public:
    virtual ~PreviewDownloadQueue() = default;

    /** Queues the preview of the item with this content hash. An exclusive request replaces
        whatever the queue holds; a shared one joins it. isMidi says the item is a MIDI file. */
    virtual void requestPreviewFile (const juce::Uuid& item, const juce::String& hash, bool exclusive, bool isMidi) = 0;
};
