#pragma once

#include <juce_core/juce_core.h>

/** The table of measured audio attributes of an item database. */
class AudioAttributesTable
{
public:
    inline static const juce::String tableName { "audio_attributes" };

    /** The column that refers to the item's row. */
    inline static const juce::String foreignKeyName { "item_row_id" };
};
