#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace svsdk
{
/** What a similar-sound description asks of the tag tree: ancestry and the key tags. The tag
    manager answers these queries; tests put a small fake behind them. Implementations must be
    safe to call from any thread. */
class SimilarityTagLookup
{
public:
    virtual ~SimilarityTagLookup() = default;

    /** True when the ancestor is the tag itself or any tag above it. */
    virtual bool hasParent (const juce::Uuid& tag, const juce::Uuid& ancestor) const = 0;

    /** The root note (0 to 11) of the first key tag in the list, or -1. */
    virtual int getMusicalNoteForTags (const std::vector<juce::Uuid>& tags) const = 0;

    /** The key tag naming a root note 0 to 11. */
    virtual juce::Uuid getTagForMusicalNote (int note) const = 0;
};
} // namespace svsdk
