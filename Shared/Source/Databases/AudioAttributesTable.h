#pragma once

#include "AudioAttributes/AudioAttributeFilter.h"

#include <juce_core/juce_core.h>

/** The table of measured audio attributes of an item database, and the conditions that an
    audio-attribute filter puts on it: SQL for the item database, query terms for the server.
    A start at the lowest float means no lower bound, an end at the largest float no upper one. */
class AudioAttributesTable
{
public:
    inline static const juce::String tableName { "audio_attributes" };

    /** The column that refers to the item's row. */
    inline static const juce::String foreignKeyName { "item_row_id" };

    /** The filter's ranges as an SQL condition on the table's columns, joined by " AND "; empty
        for an empty filter. Only column names of the fixed attribute table and formatted numbers
        go into the text. */
    static juce::String getSqlQueryString (const svsdk::AudioAttributeFilter& filter);

    /** Each bounded range as API name -> "low|high", an open side left empty. */
    static juce::StringPairArray getStringPairArrayOfFilters (const svsdk::AudioAttributeFilter& filter);

    /** The server search query: the filter's terms joined by " AND ", after "(query) AND " when
        the query has any text; the query unchanged when the filter bounds nothing. */
    static juce::String getApiQueryString (const svsdk::AudioAttributeFilter& filter, const juce::String& query);
};
