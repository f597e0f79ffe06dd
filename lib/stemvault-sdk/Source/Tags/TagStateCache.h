#pragma once

#include <juce_events/juce_events.h>

#include <set>
#include <vector>

namespace svsdk
{
class TagCountMap;

/** A set of tag ids (such as the tags present in a result set) that signals its owner
    asynchronously whenever it changes: the owner derives from it and implements
    handleAsyncUpdate(), which runs on the message thread, once for several changes in a
    row. Belongs to one thread at a time. */
class TagStateCache : public juce::AsyncUpdater
{
public:
    using TagSet = std::set<juce::Uuid>;

    void clear();

    /** Takes the given ids; no signal when they are the ones already held. */
    void replaceWith (const TagSet& tags);
    void replaceWith (const TagStateCache& other);
    /** Takes every counted tag, whatever its count. */
    void replaceWith (const TagCountMap& counts);
    void replaceWith (const std::vector<juce::Uuid>& tags);

    /** Signals only when at least one id was new. */
    void addFrom (const std::vector<juce::Uuid>& tags);
    void addFrom (const TagSet& tags);

    const TagSet& getTags() const noexcept { return tags; }
    /** The ids in ascending order. */
    std::vector<juce::Uuid> toVectorOfTags() const;

private:
    template <typename Range>
    void insertAll (const Range& ids);

    TagSet tags;
};
} // namespace svsdk
