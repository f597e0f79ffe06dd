#pragma once

#include <juce_core/juce_core.h>

/** One thing dragged onto a folder: an item of the library (uuid), or a file or folder from
    outside it (the null uuid and its full path). Cloud storage and user-content adds take
    lists of them. A plain value; any thread. */
struct DraggedItem
{
    juce::Uuid uuid = juce::Uuid::null();
    /** The full path of an outside file or folder; empty for a library item. */
    juce::String fileName;
    bool isFolder = false;
};
