#pragma once

#include <juce_core/juce_core.h>

/** The state of a tag in a search, or over a set of items. */
enum class TagState : juce::int32
{
    /** The tag plays no part (no item carries it); never stored in a search. */
    none = 0,
    /** Results must carry the tag (every item carries it). */
    selected = 1,
    /** Some items carry the tag; produced by counting. */
    partial = 2,
    /** Results must not carry the tag. */
    excluded = 3
};
