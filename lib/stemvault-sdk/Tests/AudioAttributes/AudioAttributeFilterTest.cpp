/*
 * Exercises a filter that holds at most one range per attribute in the order of insertion. The
 * edit methods report whether they changed anything, and equality compares the ranges without
 * regard to order. Storage through a value tree must keep both the ranges and their order, so the
 * tests pair == with idsOf() where order matters.
 */
#include "AudioAttributes/AudioAttributeFilter.h"

#include <gtest/gtest.h>

#include <limits>

using svsdk::AudioAttributeFilter;
using Id = svsdk::AudioAttributeId;

namespace
{
// Lists the ids in stored order, which the filter's own equality cannot reveal.
std::vector<Id> idsOf (const AudioAttributeFilter& filter)
{
    std::vector<Id> ids;
    for (const auto& entry : filter.entries)
        ids.push_back (entry.id);
    return ids;
}
} // namespace

TEST (AudioAttributeFilterTest, setKeepsOneOrderedRangePerAttribute)
{
    AudioAttributeFilter filter;
    // An end below the start is raised to the start rather than swapped with it: 0.5 to 0.2
    // becomes 0.5 to 0.5.
    EXPECT_TRUE (filter.set (Id::peakLevel, 0.5f, 0.2f));
    EXPECT_EQ (filter.get (Id::peakLevel), std::make_pair (0.5f, 0.5f)); // end below start
    EXPECT_TRUE (filter.set (Id::swing, 0.1f, 0.3f));
    EXPECT_FALSE (filter.set (Id::swing, 0.1f, 0.3f)); // nothing changed
    EXPECT_TRUE (filter.set (Id::peakLevel, 0.0f, 1.0f));
    EXPECT_EQ (idsOf (filter), (std::vector<Id> { Id::peakLevel, Id::swing })); // kept its place
    EXPECT_EQ (filter.get (Id::peakLevel), std::make_pair (0.0f, 1.0f));

    EXPECT_TRUE (filter.remove (Id::peakLevel));
    EXPECT_FALSE (filter.remove (Id::peakLevel));
    EXPECT_FALSE (filter.hasId (Id::peakLevel));
    // An absent attribute reads as 0 to 0, which a stored range could also be, so hasId() is what
    // tells the two apart.
    EXPECT_EQ (filter.get (Id::peakLevel), std::make_pair (0.0f, 0.0f));
    EXPECT_TRUE (filter.set (Id::peakLevel, 0.0f, 1.0f));
    EXPECT_EQ (idsOf (filter), (std::vector<Id> { Id::swing, Id::peakLevel })); // re-added at the end

    // Ids outside the enum's range, above or below, are refused and add no entry, so the count
    // stays at two.
    EXPECT_FALSE (filter.set ((Id) 22, 0.0f, 1.0f));
    EXPECT_FALSE (filter.set ((Id) -1, 0.0f, 1.0f));
    EXPECT_EQ (filter.entries.size(), 2u);

    filter.clear();
    EXPECT_TRUE (filter.empty());
}

TEST (AudioAttributeFilterTest, equalityIgnoresOrderButNotBounds)
{
    AudioAttributeFilter ab, ba;
    ab.set (Id::swing, 0.1f, 0.2f);
    ab.set (Id::peakLevel, 0.3f, 0.4f);
    ba.set (Id::peakLevel, 0.3f, 0.4f);
    ba.set (Id::swing, 0.1f, 0.2f);
    EXPECT_EQ (ab, ba);
    EXPECT_EQ (AudioAttributeFilter(), AudioAttributeFilter());

    auto other = ab;
    // First the same ids with one bound changed, then one entry fewer: either difference is enough
    // to make the filters unequal.
    other.set (Id::swing, 0.1f, 0.25f);
    EXPECT_NE (ab, other);
    other.remove (Id::swing);
    EXPECT_NE (ab, other);
    EXPECT_EQ (ab.get (Id::swing), std::make_pair (0.1f, 0.2f)); // copies are independent

    // NaN is unequal to itself, so a filter that holds one differs even from its own copy. The
    // inequality also shows that set() stored the entry; two empty filters would have compared
    // equal.
    AudioAttributeFilter withNaN;
    withNaN.set (Id::swing, std::numeric_limits<float>::quiet_NaN(), 1.0f);
    const auto copy = withNaN;
    EXPECT_NE (withNaN, copy);
}

TEST (AudioAttributeFilterTest, serialisesAsAttribChildren)
{
    AudioAttributeFilter filter;
    filter.set (Id::peakLevel, 0.25f, 0.5f);
    filter.set (Id::fileDuration, 1.0f, 3.0f);

    const auto tree = filter.serialize();
    EXPECT_EQ (tree.getType().toString(), "AudioAttributeFilter");
    ASSERT_EQ (tree.getNumChildren(), 2);
    const auto first = tree.getChild (0);
    EXPECT_EQ (first.getType().toString(), "Attrib");
    // Properties are checked by index as well as by name, because their order becomes the order of
    // the attributes in the XML text.
    EXPECT_EQ (first.getPropertyName (0).toString(), "name");
    EXPECT_EQ (first.getPropertyName (1).toString(), "start");
    EXPECT_EQ (first.getPropertyName (2).toString(), "end");
    EXPECT_EQ (first["name"].toString(), "audio_peakLevel");
    // The bounds are stored as numbers, and 0.25 and 0.5 are exact in binary, so the step from
    // float to double allows an exact comparison.
    EXPECT_EQ ((double) first["start"], 0.25);
    EXPECT_EQ ((double) first["end"], 0.5);
    EXPECT_EQ (tree.getChild (1)["name"].toString(), "audio_fileDuration");

    AudioAttributeFilter readBack;
    // Going through XML text turns each property into a string, so this also covers the conversion
    // back to numbers.
    readBack.deserialize (juce::ValueTree::fromXml (tree.toXmlString()));
    EXPECT_EQ (readBack, filter);
    EXPECT_EQ (idsOf (readBack), idsOf (filter));
}

TEST (AudioAttributeFilterTest, deserialiseReplacesEntriesAndSkipsUnknownNames)
{
    AudioAttributeFilter filter;
    // This entry must be gone afterwards, which shows that deserialize() replaces the content and
    // does not merge into it.
    filter.set (Id::swing, 0.0f, 1.0f);

    // Five children leave two entries. The unknown name and the missing name are skipped; the
    // child called Other counts, since its type does not matter, and its end of 0.1 is raised to
    // 0.5. The second audio_stereoWidth overwrites the first instead of adding an entry.
    const auto tree = juce::ValueTree::fromXml ("<AudioAttributeFilter>"
                                                "<Attrib name=\"audio_bogus\" start=\"1\" end=\"2\"/>"
                                                "<Attrib start=\"1\" end=\"2\"/>"
                                                "<Other name=\"audio_peakLevel\" start=\"0.5\" end=\"0.1\"/>"
                                                "<Attrib name=\"audio_stereoWidth\" start=\"0.1\" end=\"0.2\"/>"
                                                "<Attrib name=\"audio_stereoWidth\" start=\"0.3\" end=\"0.4\"/>"
                                                "</AudioAttributeFilter>");
    filter.deserialize (tree);

    EXPECT_EQ (idsOf (filter), (std::vector<Id> { Id::peakLevel, Id::stereoWidth }));
    EXPECT_EQ (filter.get (Id::peakLevel), std::make_pair (0.5f, 0.5f));
    EXPECT_EQ (filter.get (Id::stereoWidth), std::make_pair (0.3f, 0.4f)); // the later one wins
}
