/*
 * Edits, saves, restores and compares a small list of attribute ranges. All lookups are linear
 * scans over one vector, and set is where the rules of one entry per id and of ordered bounds are
 * kept. deserialize feeds its values through set so that loaded data obeys the same rules, and
 * comparison relies on ids being unique.
 */
#include "AudioAttributes/AudioAttributeFilter.h"

#include <algorithm>

namespace svsdk
{
namespace
{
const juce::Identifier filterType ("AudioAttributeFilter");
const juce::Identifier entryType ("Attrib");
const juce::Identifier nameProperty ("name");
const juce::Identifier startProperty ("start");
const juce::Identifier endProperty ("end");

// Takes its argument by value, so sorting leaves the filter's own order alone.
std::vector<AudioAttributeFilter::Entry> sortedById (std::vector<AudioAttributeFilter::Entry> entries)
{
    std::sort (entries.begin(), entries.end(), [] (const auto& a, const auto& b) { return a.id < b.id; });
    return entries;
}
} // namespace

bool AudioAttributeFilter::set (AudioAttributeId id, float start, float end)
{
    if (! isValidAudioAttributeId (id))
    {
        jassertfalse;
        return false;
    }

    // A range of 5 to 3 is stored as 5 to 5. A NaN end also fails this test and becomes start.
    const auto storedEnd = end > start ? end : start;
    for (auto& entry : entries)
    {
        if (entry.id == id)
        {
            // Compares with the corrected end, so setting 5 to 3 twice reports a change only the
            // first time.
            if (entry.start == start && entry.end == storedEnd)
                return false;
            entry.start = start;
            entry.end = storedEnd;
            return true;
        }
    }

    entries.push_back ({ id, start, storedEnd });
    return true;
}

bool AudioAttributeFilter::remove (AudioAttributeId id)
{
    const auto oldSize = entries.size();
    entries.erase (std::remove_if (entries.begin(), entries.end(), [id] (const Entry& e) { return e.id == id; }),
                   entries.end());
    return entries.size() != oldSize;
}

bool AudioAttributeFilter::hasId (AudioAttributeId id) const
{
    return std::any_of (entries.begin(), entries.end(), [id] (const Entry& e) { return e.id == id; });
}

std::pair<float, float> AudioAttributeFilter::get (AudioAttributeId id) const
{
    for (const auto& entry : entries)
        if (entry.id == id)
            return { entry.start, entry.end };
    return { 0.0f, 0.0f };
}

juce::ValueTree AudioAttributeFilter::serialize() const
{
    juce::ValueTree tree (filterType);
    for (const auto& entry : entries)
    {
        juce::ValueTree child (entryType);
        // Writes the prefixed identifier, such as "audio_peakLevel", because deserialize looks
        // rows up by that key.
        child.setProperty (nameProperty, AudioAttributeDefinition::get (entry.id).identifier.toString(), nullptr);
        // Every float fits a double exactly, so the bounds come back unchanged.
        child.setProperty (startProperty, (double) entry.start, nullptr);
        child.setProperty (endProperty, (double) entry.end, nullptr);
        tree.appendChild (child, nullptr);
    }
    return tree;
}

// The type of the tree is not checked, and a tree without children leaves the filter empty. If a
// name occurs twice, the later range wins but keeps the earlier one's place.
void AudioAttributeFilter::deserialize (const juce::ValueTree& tree)
{
    entries.clear();
    for (const auto& child : tree)
    {
        const auto name = child[nameProperty].toString();
        // An Identifier must not be built from empty text, so a child without a name is passed
        // over first.
        if (name.isEmpty())
            continue;
        if (const auto* definition = AudioAttributeDefinition::getDefinitionForIdentifier (juce::Identifier (name)))
            set (definition->id, (float) child[startProperty], (float) child[endProperty]);
    }
}

bool operator== (const AudioAttributeFilter& a, const AudioAttributeFilter& b)
{
    // Needed before std::equal, which takes no end for the right-hand list and would read past it
    // if that were shorter.
    if (a.entries.size() != b.entries.size())
        return false;

    const auto left = sortedById (a.entries);
    const auto right = sortedById (b.entries);
    return std::equal (left.begin(), left.end(), right.begin(), [] (const auto& x, const auto& y) {
        return x.id == y.id && x.start == y.start && x.end == y.end;
    });
}

bool operator!= (const AudioAttributeFilter& a, const AudioAttributeFilter& b)
{
    return ! (a == b);
}
} // namespace svsdk
