#pragma once

#include <juce_core/juce_core.h>

/** One thing dragged onto a folder: an item of the library, or a file or folder from outside
    it. Cloud storage and user-content adds take lists of them. */
struct DraggedItem
{
    /** The library item, or the null uuid for something from outside the library. */
    juce::Uuid uuid = juce::Uuid::null();
    /** The full path of the outside file or folder. */
    juce::String fileName;
    bool isFolder = false;
};
