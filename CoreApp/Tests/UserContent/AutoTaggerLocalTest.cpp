/*
 * Writes files of many extensions to disk, lets the indexer scan them and compares the tags
 * selected on each resulting item with the expected set. The tagger gets its rules when it is
 * constructed, so changes to the tag tree have to come before install(), and install() before the
 * scan that should tag the files. Rule counts and core log lines show what happens to a rule whose
 * tag is missing or whose id is invalid.
 */
#include "UserContent/AutoTaggerLocal.h"

#include "Analysis/TaggerTestSupport.h"

#include <gtest/gtest.h>

namespace
{
const juce::Uuid nks{"9e786b7d-9c28-4b70-a798-fcdf09381432"};
const juce::Uuid vst{"3f46a776-e04c-43e7-b57e-f06dba028f39"};
const juce::Uuid serum{"de08e5a8-d1cd-4034-b03c-089e949a85fe"};

/** A user-content world whose indexer tags with the quick tagger over a tag tree. */
struct QuickTagWorld : svtest::TaggerWorld
{
    AutoTaggerLocal* install()
    {
        // The indexer receives this raw pointer and no test deletes it; the returned pointer
        // serves to count or add rules afterwards.
        auto* tagger = new AutoTaggerLocal (tags, settings(), *database);
        indexing->addQuickTagger (tagger);
        return tagger;
    }

    std::set<juce::Uuid> tagsOf (const juce::String& name) const
    {
        // A set ignores the order of the selected ids, and an untagged file gives an empty set.
        const auto ids = itemOf (tree[name]).getSelectedTagIds();
        return {ids.begin(), ids.end()};
    }

    // Looks the name up at the time of the call; once the tag is deleted the result is
    // CommonTag::invalidTagId.
    juce::Uuid id (const juce::String& name) const { return svtest::tagNamed (tags, name); }
};
} // namespace

TEST (AutoTaggerLocalTest, everyExtensionRuleTagsTheNewFilesItMatches)
{
    QuickTagWorld world;
    world.install();
    // Upper-case spellings expect the same tag as lower-case ones. In "wav.flac" the text wav is
    // the base name, not the extension, so no tag is expected.
    const struct
    {
        const char* file;
        std::set<juce::Uuid> tags;
    } cases[] = {
        {"kick.wav", {world.id ("WAV")}},
        {"loud/KICK.WAV", {world.id ("WAV")}},
        {"pad.aif", {world.id ("APPLE LOOPS")}},
        {"pad2.aiff", {world.id ("APPLE LOOPS")}},
        {"pad3.AIFF", {world.id ("APPLE LOOPS")}},
        {"break.rx2", {world.id ("REX2")}},
        {"riff.mid", {world.id ("MIDI")}},
        {"riff2.midi", {world.id ("MIDI")}},
        {"pack.svpk", {world.id ("Stemvault Verse")}},
        {"kit.svdk", {world.id ("Stemvault Kitbox")}},
        {"a.nmsv", {nks}},
        {"b.ksd", {nks}},
        {"c.nksf", {nks}},
        {"d.fxp", {vst}},
        {"e.sh", {vst}},
        {"f.SerumPreset", {serum}},
        {"g.xfershape", {serum}},
        {"notes.txt", {}},
        {"wav.flac", {}},
    };
    for (const auto& c : cases)
        world.tree.text (c.file, c.file);
    world.scanNewRoot (world.tree.getBase());

    for (const auto& c : cases)
        EXPECT_EQ (world.tagsOf (c.file), c.tags) << c.file;
    // Every named tag was found: no warnings.
    EXPECT_TRUE (world.coreLogLinesWith ("(AutoTaggerLocal)").isEmpty());
}

TEST (AutoTaggerLocalTest, aMissingNamedTagCostsOnlyItsRuleWithOneWarningPerTagger)
{
    QuickTagWorld world;
    // Removed before any tagger exists, because the name is looked up during construction.
    world.tags.deleteTagFromMemoryCache (world.tags.getTagWithId (world.id ("REX2")));
    ASSERT_EQ (world.id ("REX2"), CommonTag::invalidTagId);
    auto* tagger = world.install();
    // The table in the first test has fifteen distinct extensions that earn a tag; without rx2
    // fourteen remain.
    EXPECT_EQ (tagger->getNumRules(), 14);
    EXPECT_EQ (world.coreLogLinesWith ("tag not found (AutoTaggerLocal): REX2").size(), 1);
    // This tagger never joins the indexer: constructing it is enough to log the second warning.
    AutoTaggerLocal second (world.tags, world.settings(), *world.database);
    EXPECT_EQ (world.coreLogLinesWith ("tag not found (AutoTaggerLocal): REX2").size(), 2);

    world.tree.text ("break.rx2");
    world.tree.text ("kick.wav");
    world.scanNewRoot (world.tree.getBase());
    EXPECT_TRUE (world.tagsOf ("break.rx2").empty());
    EXPECT_EQ (world.tagsOf ("kick.wav"), std::set<juce::Uuid>{world.id ("WAV")});
}

TEST (AutoTaggerLocalTest, fixedIdsNeedNotBeInTheTreeButTheInvalidIdIsRefused)
{
    QuickTagWorld world;
    // The scan below still puts this id on c.nksf, so the fixed-id rules work without an entry in
    // the tag tree.
    world.tags.deleteTagFromMemoryCache (world.tags.getTagWithId (nks));
    auto* tagger = world.install();
    const auto rules = tagger->getNumRules();

    tagger->addRule ("extension:zzz", CommonTag::invalidTagId);
    EXPECT_EQ (tagger->getNumRules(), rules);
    EXPECT_EQ (world.coreLogLinesWith ("invalid tag id (AutoTaggerLocal): " + CommonTag::invalidTagId.toString()).size(),
               1);
    // A text that does not compile (unbalanced parentheses) never matches.
    tagger->addRule ("(extension:yyy", world.id ("WAV"));
    // The broken rule is still stored and counted, although d.yyy stays untagged.
    EXPECT_EQ (tagger->getNumRules(), rules + 1);

    world.tree.text ("c.nksf");
    world.tree.text ("d.yyy");
    world.scanNewRoot (world.tree.getBase());
    EXPECT_EQ (world.tagsOf ("c.nksf"), std::set<juce::Uuid>{nks});
    EXPECT_TRUE (world.tagsOf ("d.yyy").empty());
}
