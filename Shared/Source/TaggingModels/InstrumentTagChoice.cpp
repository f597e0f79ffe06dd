#include "InstrumentTagChoice.h"

#include <algorithm>

namespace InstrumentTagChoice
{
juce::String normalise (const juce::String& text)
{
    return text.toUpperCase().retainCharacters (" 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-");
}

Choice choose (const std::vector<LabelledConfidence>& sortedResults, const LabelTags& labelTags,
               const Ancestors& ancestors)
{
    Choice choice;
    auto take = [&] (const juce::String& label)
    {
        const auto found = labelTags.find (normalise (label));
        if (found == labelTags.end())
        {
            choice.labelsWithoutTag.addIfNotAlreadyThere (label);
            return;
        }
        choice.tags.push_back (found->second);
    };

    for (const auto& result : sortedResults)
        if (choice.tags.size() < maxTags && result.confidence >= threshold)
            take (result.label);

    std::vector<juce::Uuid> dropped;
    for (const auto& tag : choice.tags)
    {
        const auto found = ancestors.find (tag);
        if (found != ancestors.end())
            dropped.insert (dropped.end(), found->second.begin(), found->second.end());
    }
    for (const auto& ancestor : dropped)
    {
        const auto position = std::find (choice.tags.begin(), choice.tags.end(), ancestor);
        if (position != choice.tags.end())
            choice.tags.erase (position);
    }

    if (choice.tags.empty() && ! sortedResults.empty() && (double) sortedResults.front().confidence > fallbackThreshold)
        take (sortedResults.front().label);
    return choice;
}
} // namespace InstrumentTagChoice
