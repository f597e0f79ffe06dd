/*
 * Converts a tag between the server's XML, the value in memory and the tree form. Both readers
 * parse ids with uuidFromText and colours with colourFromHexText, but they treat missing fields
 * differently. fromXml signals an unusable element by returning the empty tag, which isValid
 * rejects.
 */
#include "SvTag.h"

#include "CommonTag.h"
#include "Text/UuidText.h"

namespace svsdk
{
namespace
{
const juce::Identifier typeId ("SvTag");
const juce::Identifier uuidId ("uuid");
const juce::Identifier parentIdId ("parentId");
const juce::Identifier nameId ("name");
const juce::Identifier readOnlyId ("readOnly");
const juce::Identifier colourId ("colour");
const juce::Identifier sortOrderId ("sortOrder");
const juce::Identifier gridSortOrderId ("gridSortOrder");

// Every hex digit is shifted in, anything else skipped; more than eight digits keep the last eight.
juce::Colour colourFromHexText (const juce::String& text)
{
    return juce::Colour ((juce::uint32) text.getHexValue32());
}
} // namespace

// The ids are set to null explicitly because a default-constructed juce::Uuid is a fresh random
// id.
SvTag::SvTag() : uuid (juce::Uuid::null()), parentId (juce::Uuid::null()), colour (0x00000000)
{
}

SvTag::SvTag (const juce::Uuid& uuidToUse, const juce::Uuid& parent, const juce::String& tagName,
              const juce::Colour& tagColour, bool isReadOnly)
    : uuid (uuidToUse), parentId (parent), name (tagName), readOnly (isReadOnly), colour (tagColour)
{
}

// Missing properties read as void, so a tree without readOnly gives false, not the member's
// default of true.
SvTag::SvTag (const juce::ValueTree& tree)
    : uuid (uuidFromText (tree[uuidId].toString())),
      parentId (uuidFromText (tree[parentIdId].toString())),
      name (tree[nameId].toString()),
      readOnly (tree[readOnlyId]),
      sortOrder (tree[sortOrderId]),
      gridSortOrder (tree[gridSortOrderId]),
      colour (colourFromHexText (tree[colourId].toString()))
{
}

SvTag SvTag::fromXml (const juce::XmlElement& element)
{
    const auto uuidText = element.getChildElementAllSubText ("uuid", {});
    if (uuidText.isEmpty())
        return {};

    SvTag tag;
    tag.uuid = uuidFromText (uuidText);
    tag.name = element.getChildElementAllSubText ("name", {});
    // Six digits such as FF8000 parse with alpha 0, which would be invisible, so alpha is set
    // afterwards. A missing colour becomes white.
    tag.colour = colourFromHexText (element.getChildElementAllSubText ("colour", "FFFFFF")).withAlpha ((juce::uint8) 0xff);
    // Only the exact text "true" counts; a missing element makes the tag writable.
    tag.readOnly = element.getChildElementAllSubText ("read_only", {}) == "true";

    // A tag without a parent element is attached to the implicit root, so its parent id is not
    // left null.
    if (auto* parent = element.getChildByName ("parent"))
        tag.parentId = uuidFromText (parent->getChildElementAllSubText ("uuid", {}));
    else
        tag.parentId = CommonTag::rootTagId;

    return tag;
}

juce::ValueTree SvTag::serializeToValueTree() const
{
    juce::ValueTree tree (typeId);
    tree.setProperty (uuidId, uuid.toDashedString(), nullptr);
    tree.setProperty (parentIdId, parentId.toDashedString(), nullptr);
    tree.setProperty (nameId, name, nullptr);
    tree.setProperty (readOnlyId, readOnly, nullptr);
    // Alpha is part of the text, so transparency survives the round trip: opaque red is stored as
    // "ffff0000".
    tree.setProperty (colourId, juce::String::toHexString ((int) colour.getARGB()), nullptr);
    tree.setProperty (sortOrderId, sortOrder, nullptr);
    tree.setProperty (gridSortOrderId, gridSortOrder, nullptr);
    return tree;
}

bool SvTag::isValid() const
{
    // The parent is not checked, so a tag with a null parent id can be valid.
    return ! uuid.isNull() && name.isNotEmpty();
}

juce::String SvTag::getCapitalizedName() const
{
    // An empty name stays empty, since substring clips to the text's length.
    return name.substring (0, 1).toUpperCase() + name.substring (1).toLowerCase();
}
} // namespace svsdk
