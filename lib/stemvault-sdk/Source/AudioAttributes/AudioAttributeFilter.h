#pragma once

#include "AudioAttributes/AudioAttributeDefinition.h"

#include <juce_data_structures/juce_data_structures.h>

#include <utility>
#include <vector>

namespace svsdk
{
/** The ranges a search puts on measured audio attributes: at most one range per attribute, end
    never below start, kept in the order in which attributes were first set. A plain value held by
    its search query and confined to one thread at a time. */
class AudioAttributeFilter
{
public:
    struct Entry
    {
        AudioAttributeId id;
        float start;
        float end;
    };

    /** Stores start..end for the id (an end below start becomes start); an existing range keeps
        its place. Returns true when something changed. */
    bool set (AudioAttributeId id, float start, float end);

    /** Returns true when the id had a range. */
    bool remove (AudioAttributeId id);

    bool hasId (AudioAttributeId id) const;

    /** The id's (start, end), or (0, 0) when it has no range. */
    std::pair<float, float> get (AudioAttributeId id) const;

    bool empty() const noexcept { return entries.empty(); }
    void clear() noexcept { entries.clear(); }

    /** A tree "AudioAttributeFilter" with one "Attrib" child (name, start, end) per range. */
    juce::ValueTree serialize() const;

    /** Replaces the ranges with those of a tree form; children naming no attribute are skipped. */
    void deserialize (const juce::ValueTree& tree);

    std::vector<Entry> entries;
};

/** Equal when both hold the same ranges, whatever their order; a NaN bound equals nothing. */
bool operator== (const AudioAttributeFilter& a, const AudioAttributeFilter& b);
bool operator!= (const AudioAttributeFilter& a, const AudioAttributeFilter& b);
} // namespace svsdk
