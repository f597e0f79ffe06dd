/*
 * Checks that the instrument tagger applies all rules matching a file name, adding to the tags and
 * tempo already in the archive.
 */
#include "UserContent/Analysis/InstrumentDeepTagger.h"

#include "TaggerTestSupport.h"
#include "Search/BulkTaggerRules.h"

#include <gtest/gtest.h>

TEST (InstrumentDeepTaggerTest, everyMatchingRuleAddsItsTagsAndTheLastTempoWins)
{
    svtest::TaggerWorld world;
    BulkTaggerRules rules;
    // A row is a pattern, then tags and an optional tempo. "Kick_90_.wav" matches rows one to
    // four: it collects Kick, Drums and Clap, and its tempo goes from 100 to 120 by the second row
    // and to 90 by the third.
    const auto loaded = rules.load ("kick,Kick\n"
                                    "kick,Drums,bpm:120\n"
                                    "\"_90_\",bpm:90\n"
                                    "kick,Clap\n"
                                    "snare,Snare\n",
                                    world.tags, nullptr);
    ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
    InstrumentDeepTagger tagger (rules);
    const auto names = juce::StringArray{"Kick_hard.wav", "Kick_90_.wav", "Snare.wav", "Pad.wav"};
    const auto items = world.itemsFor (names);
    const struct
    {
        juce::StringArray tags;
        double bpm; // the archive holds 100 before
    } expected[] = {{{"Kick", "Drums", "Clap"}, 120.0}, {{"Kick", "Drums", "Clap"}, 90.0}, {{"Snare"}, 100.0}, {{}, 100.0}};

    for (size_t i = 0; i < items.size(); ++i)
    {
        SCOPED_TRACE (names[(int) i]);
        CloudItemArchive archive;
        archive.attributes["bpm"] = 100.0;
        // The loop tag and the tempo of 100 stand for earlier results. The tag must survive in
        // each case, and the tempo where no matching rule sets one, as for the snare.
        archive.tags.insert (CommonTag::loopTag);
        EXPECT_TRUE (tagger.shouldAnalyse (items[i], {}, CloudItemFlags::bit (CloudItemFlags::ANALYSE_INSTRUMENT)));

        EXPECT_TRUE (tagger.analyse (items[i], {}, archive, {}).wasOk());

        std::set<juce::Uuid> tags{CommonTag::loopTag};
        for (const auto& name : expected[i].tags)
            tags.insert (svtest::tagNamed (world.tags, name));
        EXPECT_EQ (archive.tags, tags);
        EXPECT_DOUBLE_EQ ((double) archive.attributes["bpm"], expected[i].bpm);
    }
    EXPECT_FALSE (tagger.shouldAnalyse (items[0], {}, CloudItemFlags::bit (CloudItemFlags::ANALYSE_PITCH)));
}
