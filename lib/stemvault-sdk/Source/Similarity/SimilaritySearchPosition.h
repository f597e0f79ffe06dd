#pragma once

#include "Music/MusicalNote.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace svsdk
{
class Item;
class SimilaritySearchDebugLogger;
class TagManager;

/** One sound described as the reference point of a similar-sounds search: its text form is the
    search query's similarity origin, its request form the "similar[...]" parameters of a store
    search, and its distance ranks two described sounds locally. A plain value owned by one
    thread at a time. */
class SimilaritySearchPosition
{
public:
    SimilaritySearchPosition() = default;

    /** Reads the text form written by toString(). Never fails: an unparsable text gives the
        defaults, except that a missing note reads as C. */
    explicit SimilaritySearchPosition (const juce::String& text);

    /** Describes a server item; genres, one-shot and note come from its tags. */
    static SimilaritySearchPosition fromItem (const Item& item, const TagManager& tags);

    /** An XML document whose root "SimilaritySearchPosition" carries one attribute per field. */
    juce::String toString() const;

    /** The "similar[...]" parameters of a store search, in their fixed order; empty when the
        position names no item (null uuid and no file name). */
    std::vector<std::pair<juce::String, juce::String>> toApiParameters (const TagManager& tags) const;

    /** How far two texts agree from their first character: 0.5 when either is empty, otherwise
        the common leading characters over the longer length. */
    static float percentageSimilar (const juce::String& a, const juce::String& b);

    /** A distance of 0 or more; 0 for two identical named loops. */
    float getDistanceTo (const SimilaritySearchPosition& other, SimilaritySearchDebugLogger& logger) const;

    /** The share of this position's genres found in the other's, over the larger genre count. */
    float getPercentageGenreMatch (const SimilaritySearchPosition& other) const;

    bool anyGenresMatch (const SimilaritySearchPosition& other) const;

    juce::Uuid uuid = juce::Uuid::null();
    /** Seconds. */
    float length = 0.0f;
    /** 0 to 1. */
    float rhythmicDensity = 0.0f;
    /** Spectral centroid in Hz. */
    float tone = 0.0f;
    juce::String fileName;
    juce::String folderName;
    bool isOneShot = false;
    float bpm = 0.0f;
    /** The item's genre tags, in the item's tag order. */
    std::vector<juce::Uuid> genres;
    /** One-shot attack time in seconds. */
    float attackTime = 0.0f;
    /** One-shot decay time in seconds. */
    float decayTime = 0.0f;
    MusicalNote note;
};
} // namespace svsdk
