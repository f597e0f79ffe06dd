/*
 * Checks how a single tag is read from the server's XML, how it goes to the cache's ValueTree form
 * and back, and how the fixed ids print. Server cases run through tagFromXml, while cache cases
 * pair serializeToValueTree with the ValueTree constructor. The two readers have different
 * defaults for absent values, so each has its own test. No state is shared between the tests.
 */
#include "Tags/CommonTag.h"
#include "Tags/SvTag.h"

#include <gtest/gtest.h>

using svsdk::SvTag;

namespace
{
SvTag tagFromXml (const juce::String& xml)
{
    // parseXML gives null for malformed text, so xml must be well formed with one root element.
    const auto element = juce::parseXML (xml);
    return SvTag::fromXml (*element);
}

// The uuid and name are valid, so a case can vary one child element. That child need not be a
// colour: later cases pass parent and read_only elements, or nothing.
juce::String withColour (const juce::String& colourElement)
{
    return "<tag><uuid>0b7e3f9a-1c2d-4e5f-8a9b-0c1d2e3f4a5b</uuid><name>Kick</name>" + colourElement + "</tag>";
}
} // namespace

TEST (SvTagTest, serverColoursAreReadAsHexAndAlwaysOpaque)
{
    // An absent element gives white, but an empty one gives opaque black. Nine digits overflow 32
    // bits: 123456789 keeps its last eight, 23456789, and the forced ff alpha then makes ff456789.
    const struct
    {
        const char* element;
        juce::uint32 argb;
    } cases[] = {
        { "<colour>#ff8800</colour>", 0xffff8800 },
        { "<colour>80FF0000</colour>", 0xffff0000 },
        { "<colour></colour>", 0xff000000 },
        { "", 0xffffffff },
        { "<colour>123456789</colour>", 0xff456789 },
        { "<colour>not a colour</colour>", 0xff0000ac }, // only the hex digits a and c count
    };

    for (const auto& c : cases)
        EXPECT_EQ (tagFromXml (withColour (c.element)).colour.getARGB(), c.argb) << c.element;
}

TEST (SvTagTest, serverTagWithoutUuidIsTheEmptyReadOnlyTag)
{
    for (const auto* xml : { "<tag><name>Kick</name><read_only>false</read_only></tag>",
                             "<tag><uuid></uuid><name>Kick</name></tag>" })
    {
        // Without a uuid nothing else is taken over, so the name Kick is lost and read_only stays
        // true even where the element says false.
        const auto tag = tagFromXml (xml);
        EXPECT_FALSE (tag.isValid()) << xml;
        EXPECT_TRUE (tag.readOnly);
        EXPECT_TRUE (tag.uuid.isNull());
        EXPECT_TRUE (tag.parentId.isNull());
        EXPECT_TRUE (tag.name.isEmpty());
        EXPECT_EQ (tag.colour.getARGB(), 0u);
    }
}

TEST (SvTagTest, serverTagReadsNameParentAndReadOnly)
{
    const auto full = tagFromXml ("<tag><uuid>0B7E3F9A-1C2D-4E5F-8A9B-0C1D2E3F4A5B</uuid><name>Deep House</name>"
                                  "<read_only>true</read_only>"
                                  "<parent><uuid>cb9aa318-458b-41b7-a733-0688a46bf347</uuid></parent></tag>");
    EXPECT_TRUE (full.isValid());
    EXPECT_EQ (full.uuid.toDashedString(), "0b7e3f9a-1c2d-4e5f-8a9b-0c1d2e3f4a5b");
    EXPECT_EQ (full.name, "Deep House");
    EXPECT_TRUE (full.readOnly);
    EXPECT_EQ (full.parentId, CommonTag::genresTag);
    EXPECT_FALSE (full.hidden);
    EXPECT_EQ (full.sortOrder, 0);
    EXPECT_EQ (full.gridSortOrder, 0);

    // A missing parent element means the root, whereas a parent with an empty uuid gives the null
    // id.
    EXPECT_EQ (tagFromXml (withColour ("")).parentId, CommonTag::rootTagId);
    EXPECT_TRUE (tagFromXml (withColour ("<parent><uuid></uuid></parent>")).parentId.isNull());
    // The comparison is case-sensitive and textual, so neither TRUE nor 1 makes the tag read-only.
    EXPECT_FALSE (tagFromXml (withColour ("<read_only>TRUE</read_only>")).readOnly);
    EXPECT_FALSE (tagFromXml (withColour ("<read_only>1</read_only>")).readOnly);

    // Letters beyond f are skipped by the product's uuid reading, not taken as digits.
    EXPECT_EQ (tagFromXml ("<tag><uuid>xyz:0b7e3f9a-1c2d-4e5f-8a9b-0c1d2e3f4a5b</uuid><name>Kick</name></tag>")
                   .uuid.toDashedString(),
               "0b7e3f9a-1c2d-4e5f-8a9b-0c1d2e3f4a5b");
}

TEST (SvTagTest, cacheFormRoundTripKeepsEveryFieldButHidden)
{
    // The name needs XML escaping and the colour is half transparent, so lost escaping or a forced
    // alpha would show.
    SvTag tag (juce::Uuid(), CommonTag::genresTag, "Trap & <Bass>", juce::Colour (0x80ff8800), false);
    tag.hidden = true;
    tag.sortOrder = 17;
    tag.gridSortOrder = -4;

    const auto tree = tag.serializeToValueTree();
    EXPECT_EQ (tree.getType().toString(), "SvTag");
    // The alpha digits come first and are kept, unlike in the server form.
    EXPECT_EQ (tree["colour"].toString(), "80ff8800");

    // Through XML text, as the cache file stores it: bools become "1"/"0", numbers text.
    const auto xml = tree.toXmlString();
    EXPECT_TRUE (xml.contains ("readOnly=\"0\""));
    const SvTag back (juce::ValueTree::fromXml (xml));

    EXPECT_EQ (back.uuid, tag.uuid);
    EXPECT_EQ (back.parentId, tag.parentId);
    EXPECT_EQ (back.name, tag.name);
    EXPECT_EQ (back.readOnly, tag.readOnly);
    EXPECT_EQ (back.colour.getARGB(), 0x80ff8800u);
    EXPECT_EQ (back.sortOrder, 17);
    EXPECT_EQ (back.gridSortOrder, -4);
    // hidden was true above; it is not stored and has to be worked out again after loading.
    EXPECT_FALSE (back.hidden);
}

TEST (SvTagTest, treeWithMissingPropertiesReadsAsEmptyValues)
{
    // Unlike the server reader, this one fills in no root parent, white colour or read-only flag.
    const SvTag tag (juce::ValueTree ("SvTag"));
    EXPECT_TRUE (tag.uuid.isNull());
    EXPECT_TRUE (tag.parentId.isNull());
    EXPECT_FALSE (tag.readOnly);
    EXPECT_EQ (tag.colour.getARGB(), 0u);
    EXPECT_EQ (tag.sortOrder, 0);
    EXPECT_EQ (SvTag (juce::ValueTree ("SvTag").setProperty ("colour", "", nullptr)).colour.getARGB(), 0u);
    EXPECT_EQ (SvTag (juce::ValueTree ("SvTag").setProperty ("colour", "ffffffff", nullptr)).colour.getARGB(),
               0xffffffffu);
}

TEST (SvTagTest, capitalizedNameRaisesOnlyTheFirstCharacter)
{
    // The remaining characters are lowered, so DRUM loops becomes Drum loops rather than DRUM
    // loops.
    const std::pair<const char*, const char*> cases[] = { { "DRUM loops", "Drum loops" }, { "", "" }, { "x", "X" } };

    for (const auto& [name, expected] : cases)
        EXPECT_EQ (SvTag (juce::Uuid(), CommonTag::rootTagId, name, {}, true).getCapitalizedName(), expected);
}

TEST (SvTagTest, fixedRootAndInvalidIdsDropTheUnpairedLastDigit)
{
    EXPECT_EQ (CommonTag::rootTagId.toDashedString(), "b7cca048-701d-701d-701d-bfe819a22f11");
    EXPECT_EQ (CommonTag::invalidTagId.toDashedString(), "b7cca048-dead-dead-dead-bfe819a22f11");
    // Case does not matter when an id is parsed.
    EXPECT_EQ (CommonTag::rootTagId, juce::Uuid ("B7CCA048-701D-701D-701D-BFE819A22F11"));
    // Both names stand for one id, so a change to either must be made to both.
    EXPECT_EQ (CommonTag::additionalTag, CommonTag::userParentTag);
    EXPECT_EQ (CommonTag::GROOVE_TAGS.front(), CommonTag::gridQuarterNoteTag);
    EXPECT_EQ (CommonTag::GROOVE_TAGS.back(), CommonTag::gridSixteenthNoteTripletTag);
}
