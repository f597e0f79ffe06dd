/*
 * Chooses instrument tags for a file from a model's sorted results. readLabelTags() builds the map
 * from normalised label to tag id, and choose() looks labels up in it; both go through
 * normalise(), so the keys match whatever the case or punctuation of the source. No state is kept
 * between calls.
 */
#include "InstrumentTagChoice.h"

#include <algorithm>

namespace InstrumentTagChoice
{
juce::String normalise (const juce::String& text)
{
    // Upper-casing has to come first, since the filter would remove lower-case letters.
    return text.toUpperCase().retainCharacters (" 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-");
}

juce::Result readLabelTags (const juce::File& tagsFile, const juce::StringArray& labels, LabelTags& labelTags)
{
    labelTags.clear();
    const auto cannotLoad = juce::Result::fail ("Error - can't load XML file " + tagsFile.getFullPathName());
    if (! tagsFile.existsAsFile())
        return cannotLoad;
    const auto document = juce::parseXML (tagsFile);
    if (document == nullptr)
        return cannotLoad;
    if (document->getNumChildElements() == 0)
        return juce::Result::fail ("Error loading analyser labels from " + tagsFile.getFullPathName());

    // An entry without a uuid or a name pairs nothing.
    std::vector<std::pair<juce::String, juce::Uuid>> pairs;
    for (const auto* child : document->getChildIterator())
        if (child->hasAttribute ("uuid") && child->hasAttribute ("name"))
            pairs.emplace_back (normalise (child->getStringAttribute ("name")), juce::Uuid (child->getStringAttribute ("uuid")));

    for (const auto& label : labels)
    {
        const auto normalised = normalise (label);
        for (const auto& [name, uuid] : pairs)
            if (name == normalised)
            {
                // The first matching entry wins. When two labels share a normal form, emplace()
                // keeps the pair already stored.
                labelTags.emplace (normalised, uuid);
                break;
            }
    }
    return juce::Result::ok();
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

    // The limit counts tags taken, so a label without a tag uses up no place. It applies before
    // ancestors are dropped: four taken and one dropped leaves three, with no fifth result moving
    // up.
    for (const auto& result : sortedResults)
        if (choice.tags.size() < maxTags && result.confidence >= threshold)
            take (result.label);

    // Ancestors are gathered before anything is erased, so a tag that is itself dropped still
    // removes its own ancestors, and the loop never walks a list being changed.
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

    // A lone best result of 0.18 is taken here although it missed 0.25. The comparison is in
    // double, where 0.1f widens to slightly more than 0.1 and so passes.
    if (choice.tags.empty() && ! sortedResults.empty() && (double) sortedResults.front().confidence > fallbackThreshold)
        take (sortedResults.front().label);
    return choice;
}
} // namespace InstrumentTagChoice
