#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

namespace svsdk
{
/** One node of the tag tree, as the server's tag document describes it and as the tags
    cache stores it. A plain value, copied freely; the tag manager keeps the whole tree. */
class SvTag
{
public:
    /** The empty tag: null ids, empty name, read-only, transparent black. */
    SvTag();
    SvTag (const juce::Uuid& uuid, const juce::Uuid& parentId, const juce::String& name, const juce::Colour& colour,
           bool readOnly);

    /** Reads the tree form written by serializeToValueTree(); hidden comes back false. */
    explicit SvTag (const juce::ValueTree& tree);

    /** Reads one "tag" element of the server's tag document. An element without a uuid
        gives the empty tag; colours are always opaque. */
    static SvTag fromXml (const juce::XmlElement& element);

    /** The tree form of type "SvTag", also the form of each tag in the tags cache. */
    juce::ValueTree serializeToValueTree() const;

    bool isValid() const;

    /** First character in upper case, the rest in lower case ("DRUM loops" → "Drum loops"). */
    juce::String getCapitalizedName() const;

    juce::Uuid uuid;
    juce::Uuid parentId;
    juce::String name;
    bool readOnly = true;
    /** Computed by the tag manager, never stored. */
    bool hidden = false;
    /** Position in the alphabetical category order; 0 until computed. */
    juce::int32 sortOrder = 0;
    /** Position in the tree order; 0 until computed. */
    juce::int32 gridSortOrder = 0;
    juce::Colour colour;
};
} // namespace svsdk
