/*
 * Loads tagging rules from two embedded archives and from a user folder, and checks how many end
 * up in the key set and in the tag set. Expected sizes come from unpacking the same archives here
 * and counting their rule lines, so they follow the embedded data. The tag manager must know the
 * tags that the rules name, and user files must be on disk, before DeepTaggerRules is constructed.
 */
#include "UserContent/Rules/DeepTaggerRules.h"
#include "UserContent/Rules/TaggingRuleArchives.h"

#include "Tags/OfflineTagManagerApi.h"
#include "SharedTestEnvironment.h"
#include "Tags/CommonTag.h"
#include "Tags/TagManager.h"

#include <gtest/gtest.h>

namespace
{
// The map is ordered by entry name, so callers walk the files in name order whatever their order
// in the archive.
std::map<juce::String, juce::String> builtIn (bool key)
{
    return key ? DeepTaggerRules::loadEmbeddedDataFromZipAsStrings (
                     reinterpret_cast<const char*> (BinaryData::key_analyser_scripts_zip),
                     BinaryData::key_analyser_scripts_zip_size)
               : DeepTaggerRules::loadEmbeddedDataFromZipAsStrings (
                     reinterpret_cast<const char*> (BinaryData::tagging_scripts_zip),
                     BinaryData::tagging_scripts_zip_size);
}

size_t ruleCount (const juce::String& text)
{
    // Splitting is left to the rule code itself, so both sides of a size comparison agree on what
    // counts as a rule line.
    return (size_t) BulkTaggerRules::splitIntoRuleLines (text).size();
}

/** A tag manager knowing every tag the built-in rules name, and a private rules folder. */
struct RulesWorld
{
    RulesWorld()
    {
        // Registers the tokens that look like dashed ids: 36 characters with a hyphen. A line such
        // as kick,<id> yields two tokens; kick is skipped and the id becomes a tag whose name is
        // the id text.
        for (const auto key : {true, false})
            for (const auto& [name, text] : builtIn (key))
                for (const auto& token : juce::StringArray::fromTokens (text, ",\n", "\""))
                    if (token.trim().length() == 36 && token.contains ("-"))
                        tags.addTagToMemoryCache ({juce::Uuid (token.trim()), CommonTag::rootTagId, token.trim(),
                                                   juce::Colours::orange, true},
                                                  false);
        tags.addTagToMemoryCache ({drums, CommonTag::rootTagId, "Drums", juce::Colours::orange, true}, false);
    }

    svtest::SharedTestEnvironment environment;
    juce::TemporaryFile folder;
    // Only a path at first: write() creates the folder, so a test that writes nothing loads the
    // built-in rules alone.
    juce::File rules = folder.getFile().getChildFile ("rules");
    svtest::OfflineTagManagerApi api;
    svsdk::TagManager tags{api, juce::File(), nullptr};
    juce::Uuid drums;

    void write (const juce::String& relativePath, const juce::String& text)
    {
        const auto file = rules.getChildFile (relativePath);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (file.replaceWithText (text));
    }
};
} // namespace

TEST (DeepTaggerRulesTest, builtInArchivesLoadInNameOrder)
{
    const auto key = builtIn (true);
    const auto tagFiles = builtIn (false);
    ASSERT_EQ (key.size(), 1u);
    EXPECT_EQ (key.begin()->first, "4. key_main_uuids.txt");
    juce::StringArray names;
    for (const auto& entry : tagFiles)
        names.add (entry.first);
    EXPECT_EQ (names.joinIntoString ("|"), "3. inst_main_uuids.txt|6. format_main_uuids.txt|7. inst_user_uuids.txt");

    RulesWorld world;
    DeepTaggerRules rules (world.tags, world.rules);
    EXPECT_EQ (rules.keyRules.getRules().size(), ruleCount (key.begin()->second));
    size_t tagRules = 0;
    for (const auto& entry : tagFiles)
        tagRules += ruleCount (entry.second);
    EXPECT_EQ (rules.tagRules.getRules().size(), tagRules);
    // Without a lower bound, empty archives would pass the comparison above as zero equals zero.
    EXPECT_GT (tagRules, 90u);
}

TEST (DeepTaggerRulesTest, userFilesReplaceJoinAndFailAlone)
{
    RulesWorld world;
    const auto drums = world.drums.toDashedString();
    // Replaces file 3 from a sub-folder, in another letter case.
    world.write ("deep/er/3. INST_Main_UUIDs.txt", "kick," + drums + "\nsnare," + drums + "\n");
    // Sorts between 3 and 6.
    world.write ("4. mine.txt", "tom," + drums + "\n");
    // Named like the key file: the key set is left alone.
    world.write ("4. KEY_Main_UUIDs.txt", "bongo," + drums + "\n");
    // Fails at its second line; the files after it still load.
    world.write ("5. bad.txt", "clap," + drums + "\nshaker,NoSuchTag\n");

    DeepTaggerRules rules (world.tags, world.rules);
    const auto tagFiles = builtIn (false);
    // Two rules from the replaced file 3, one from "4. mine.txt", one from the key-named file,
    // which joins the tag set, and one from "5. bad.txt" before its failing line. Files 6 and 7
    // keep their built-in rules.
    const auto expected = 2 + 1 + 1 + 1 + ruleCount (tagFiles.at ("6. format_main_uuids.txt")) +
                          ruleCount (tagFiles.at ("7. inst_user_uuids.txt"));
    EXPECT_EQ (rules.tagRules.getRules().size(), expected);
    EXPECT_EQ (rules.keyRules.getRules().size(), ruleCount (builtIn (true).begin()->second));
}
