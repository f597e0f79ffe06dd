#pragma once

#include <juce_core/juce_core.h>

/** Compact copy of an item, handed between threads and processes. */
class CloudItemLite
{
public:
    /** The value-tree type of a serialised CloudItemLite. */
    inline static const juce::Identifier xmlId { "CloudItemLite" };
};
