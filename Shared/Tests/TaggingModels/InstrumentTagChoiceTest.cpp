/*
 * Tests how classifier results become instrument tags: labels are normalised and looked up,
 * confident ones are taken up to a limit, a weaker best result serves as fallback, and ancestors
 * of taken tags are dropped. Tags are random ids, so the helpers map names to tags and back to
 * keep the expectations readable.
 */
#include "InstrumentTagChoice.h"

#include <gtest/gtest.h>

using namespace InstrumentTagChoice;

namespace
{
const juce::StringArray names{"KICK", "SNARE", "HAT", "CLAP", "TOM", "STRINGS", "VIOLIN"};

juce::Uuid tagOf (const juce::String& name)
{
    // A default juce::Uuid is random. The static map creates one on the first use of a name and
    // returns the same one from then on.
    static std::map<juce::String, juce::Uuid> tags;
    auto& tag = tags[name];
    return tag;
}

LabelTags allTags()
{
    LabelTags labelTags;
    for (const auto& name : names)
        labelTags[name] = tagOf (name);
    return labelTags;
}

// Keeps the order of the tags. A tag that belongs to none of the names is left out, so the number
// of tags has to be checked on the choice itself.
juce::StringArray namesOf (const std::vector<juce::Uuid>& tags)
{
    juce::StringArray out;
    for (const auto& tag : tags)
        for (const auto& name : names)
            if (tagOf (name) == tag)
                out.add (name);
    return out;
}
} // namespace

TEST (InstrumentTagChoiceTest, normalisedTextKeepsCapitalsDigitsBlanksAndHyphens)
{
    EXPECT_EQ (normalise ("Double-bass 2!"), "DOUBLE-BASS 2");
    EXPECT_EQ (normalise ("Kick drum"), "KICK DRUM");
    // Other characters are removed, not replaced by a blank, so the words run together.
    EXPECT_EQ (normalise ("hi_hat/open"), "HIHATOPEN");
}

TEST (InstrumentTagChoiceTest, choiceFollowsThresholdLimitAndFallback)
{
    struct Row
    {
        const char* name;
        std::vector<LabelledConfidence> results;
        juce::String taken; // "|"-joined; "CLAP|TOM" style alternatives are checked by count
        size_t count;
    };
    // Results from 0.25 upwards are taken, four at most. If none reaches that, the best one alone
    // is taken when above 0.1: with 0.24 and 0.20, only KICK remains.
    const Row rows[] = {
        {"four at most, 0.25 inclusive",
         {{"KICK", 0.60f}, {"SNARE", 0.30f}, {"HAT", 0.26f}, {"CLAP", 0.25f}, {"TOM", 0.25f}}, "KICK|SNARE|HAT", 4},
        {"fallback above 0.1", {{"KICK", 0.24f}, {"SNARE", 0.20f}}, "KICK", 1},
        {"fallback is strictly above 0.1 in double", {{"KICK", 0.1f}, {"SNARE", 0.05f}}, "KICK", 1}, // 0.1f > 0.1
        {"nothing good enough", {{"KICK", 0.09f}, {"SNARE", 0.05f}}, "", 0},
        {"no results", {}, "", 0},
        {"labels in another form are found", {{"kick", 0.5f}, {"Snare!", 0.4f}}, "KICK|SNARE", 2},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto choice = choose (row.results, allTags(), {});
        const auto taken = namesOf (choice.tags);
        ASSERT_EQ (choice.tags.size(), row.count);
        for (const auto& name : juce::StringArray::fromTokens (row.taken, "|", {}))
            EXPECT_TRUE (taken.contains (name)) << name;
        if (row.count == 4)
        {
            // CLAP and TOM tie at 0.25 for the fourth place. Comparing the two booleans with !=
            // demands exactly one of them, whichever it is.
            EXPECT_TRUE (taken.contains ("CLAP") != taken.contains ("TOM"));
        }
    }
    EXPECT_GT ((double) 0.1f, 0.1) << "the row above relies on 0.1f widening to more than 0.1";
}

TEST (InstrumentTagChoiceTest, ancestorsOfATakenTagAreDropped)
{
    // Maps a tag to its ancestors. STRINGS is dropped although its confidence is higher, because
    // VIOLIN is the more specific tag.
    Ancestors ancestors{{tagOf ("VIOLIN"), {tagOf ("STRINGS")}}};
    const auto choice = choose ({{"STRINGS", 0.5f}, {"VIOLIN", 0.4f}}, allTags(), ancestors);
    EXPECT_EQ (namesOf (choice.tags).joinIntoString ("|"), "VIOLIN");
}

TEST (InstrumentTagChoiceTest, aLabelWithoutTagIsPassedOverAndReported)
{
    const auto choice = choose ({{"THEREMIN", 0.9f}, {"KICK", 0.5f}}, allTags(), {});
    EXPECT_EQ (namesOf (choice.tags).joinIntoString ("|"), "KICK");
    EXPECT_EQ (choice.labelsWithoutTag.joinIntoString ("|"), "THEREMIN");

    // 0.2 lies in the fallback range, so this shows that the fallback reports a label without a
    // tag as well.
    const auto fallback = choose ({{"THEREMIN", 0.2f}}, allTags(), {});
    EXPECT_TRUE (fallback.tags.empty());
    EXPECT_EQ (fallback.labelsWithoutTag.joinIntoString ("|"), "THEREMIN");
}
