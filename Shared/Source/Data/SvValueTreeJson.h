#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Value trees as JSON objects: properties and children become members (a child is named
    by its type), so of several children of one type only the last survives. Any thread. */
namespace Sv
{
/** Multi-line JSON; nested lines are indented by indentLevel more blanks. */
juce::String valueTreeToJsonString (const juce::ValueTree& tree, int maximumDecimalPlaces, int indentLevel);

/** A tree of the given type: object members become children, everything else properties.
    Invalid when the text is not a JSON object. */
juce::ValueTree valueTreeFromJsonString (const juce::String& text, const juce::Identifier& rootType);
} // namespace Sv
