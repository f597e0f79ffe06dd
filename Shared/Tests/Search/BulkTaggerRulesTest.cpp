/*
 * Loads tagging rules from text and applies them to library items, checking results, error
 * messages and log files. Each rule line holds a search, then tags by name or id and optional
 * tempo fields; load turns the lines into rules, and evaluateForItem gathers the tags and tempo of
 * those that match. A bad line stops the load, while some lines or tags are only logged and left
 * out. Whether tag terms are allowed in a search depends on passing a database to load.
 */
#include "Search/BulkTaggerRules.h"

#include "Files/SvFileLocations.h"
#include "SearchTestLibrary.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

class BulkTaggerRulesTest : public ::testing::Test
{
protected:
    // Debug logging is on for the lifetime of the fixture because the tests read the rule log. The
    // option is shared by the process, so the destructor switches it off again.
    BulkTaggerRulesTest() { Sv::getAppOptions().setOption (Sv::optionDebugLogging, true); }
    ~BulkTaggerRulesTest() override { Sv::getAppOptions().setOption (Sv::optionDebugLogging, false); }

    // Reads the whole log, which may hold the lines of several loads, so the tests look for a text
    // in it instead of comparing all of it.
    juce::String ruleLog() const
    {
        return Sv::getLogsLocation().getChildFile ("bulk_tagger_rules.log").loadFileAsString();
    }

    svtest::SearchTestLibrary world;
    // Initialised from world, so both ids must stay declared after it.
    const juce::String kickId = world.kick.toDashedString();
    const juce::String houseId = world.house.toDashedString();
};

TEST_F (BulkTaggerRulesTest, eachFailureStopsAtItsLineWithItsExactMessageAndKeepsEarlierRules)
{
    const juce::String good = "kick," + kickId + "\n";
    struct Case
    {
        juce::String text, message;
        size_t rulesKept;
    };
    const std::vector<Case> cases{
        {"kick",
         "Error on line 1. All lines must have a search string and at least one tag.  Stopping bulk tag.  No changes "
         "were made. Line contained:kick",
         0},
        {good + "\n// comment\n" + good + "snare // no action",
         "Error on line 3. All lines must have a search string and at least one tag.  Stopping bulk tag.  No changes "
         "were made. Line contained:snare",
         2},
        {"kick bpm:120," + kickId, "invalid search string on 0.", 0},
        {good + "(kick,House", "invalid search string on 1.", 1},
        {"kick,bpm:9.99", "bpm bpm:9.99 invalid. Stopping bulk tag. No changes were made.", 0},
        {"kick,bpm:1000", "bpm bpm:1000 invalid. Stopping bulk tag. No changes were made.", 0},
        {"kick,bpm:fast", "bpm bpm:fast invalid. Stopping bulk tag. No changes were made.", 0},
        {"kick, House", "Tag  House not found. Stopping bulk tag. No changes were made.", 0}, // fields keep blanks
        {good + good + good + good + "kick,Nothing", "Tag Nothing not found. Stopping bulk tag. No changes were made.",
         4},
    };
    for (const auto& [text, message, rulesKept] : cases)
    {
        BulkTaggerRules rules;
        const auto result = rules.load (text, world.tags, nullptr);
        EXPECT_TRUE (result.failed()) << text;
        EXPECT_EQ (result.getErrorMessage(), message) << text;
        // Rules read before the bad line stay in the object, so a caller has to check the result
        // before using them.
        EXPECT_EQ (rules.getRules().size(), rulesKept) << text;
        EXPECT_TRUE (ruleLog().contains (message));
    }
}

TEST_F (BulkTaggerRulesTest, linesAreSplitWithoutTrimmingAndQuotedCommasStayInTheSearch)
{
    BulkTaggerRules rules;
    // Mixes all three line endings, \r\n, \n and a lone \r, with a comment line, an empty line and
    // a line of blanks. Three rules remain.
    const auto text = "// shipped rules\r\n"
                      "\n"
                      "   \r"
                      "kick,House,bpm:10   // comment after the last field\r"
                      "\"rockn roll, live\" OR roll," +
                      houseId +
                      ",bpm:999.9\n"
                      "snare,bpm:90,bpm:120\n";
    ASSERT_TRUE (rules.load (text, world.tags, nullptr).wasOk());
    ASSERT_EQ (rules.getRules().size(), 3u);
    EXPECT_EQ (rules.getRules()[0].search->getQueryText(), "kick");
    EXPECT_EQ (rules.getRules()[0].tags, std::vector<juce::Uuid> ({world.house}));
    EXPECT_EQ (rules.getRules()[0].bpm, 10.0);
    EXPECT_EQ (rules.getRules()[1].search->getQueryText(), "\"rockn roll, live\" OR roll");
    EXPECT_EQ (rules.getRules()[1].bpm, 999.9);
    EXPECT_EQ (rules.getRules()[2].bpm, 120.0) << "a later tempo field replaces an earlier one";
    EXPECT_TRUE (ruleLog().contains ("Load Complete. 3 lines loaded"));

    // Only double quotes protect a comma, and they stay in the field. Single quotes are plain
    // characters, so 'd,e' becomes two fields, and the blank before f is kept.
    EXPECT_EQ (BulkTaggerRules::splitFields ("a,\"b,c\",'d,e', f"),
               juce::StringArray ({"a", "\"b,c\"", "'d", "e'", " f"}));
}

TEST_F (BulkTaggerRulesTest, skippedLinesAndUnknownTagIdsAreOnlyLogged)
{
    const juce::String unknownId = "5492e633-1770-40a3-ba1d-167855f8fb86";
    BulkTaggerRules rules;
    const auto text = "tag:Kick," + houseId +
                      "\n"
                      "kick AND exacttag:Kick,House\n"
                      "snare," +
                      unknownId + "\n";
    // Without a database the two lines with tag terms are dropped, yet the load succeeds. An
    // unknown tag id is only logged as well, whereas an unknown tag name fails the load.
    ASSERT_TRUE (rules.load (text, world.tags, nullptr).wasOk());
    ASSERT_EQ (rules.getRules().size(), 1u);
    EXPECT_TRUE (rules.getRules()[0].tags.empty()) << "the rule loads without the unknown tag";

    const auto log = ruleLog();
    EXPECT_TRUE (log.contains ("removed line containing tag: parameters: which are not supported in this context "
                               "tag:Kick," +
                               houseId));
    EXPECT_TRUE (log.contains ("removed line containing tag: parameters: which are not supported in this context "
                               "kick AND exacttag:Kick,House"));
    EXPECT_TRUE (log.contains ("invalid tag id specified in config snare," + unknownId));
    EXPECT_TRUE (log.contains ("Load Complete. 1 lines loaded"));
    EXPECT_TRUE (world.fixture.environment.readCoreLog().joinIntoString ("\n").contains (
        "invalid tag id specified in config snare," + unknownId));

    // With a database the tag terms are allowed.
    BulkTaggerRules withDatabase;
    // The same text now gives all three rules, the one with the unknown id included.
    ASSERT_TRUE (withDatabase.load (text, world.tags, world.library.get()).wasOk());
    EXPECT_EQ (withDatabase.getRules().size(), 3u);
}

TEST_F (BulkTaggerRulesTest, evaluationUnitesTheTagsOfMatchingRulesAndTheLastTempoWins)
{
    // The last rule needs a product database and none is given. It matches none of the items
    // below, and the reason goes to the core log.
    BulkTaggerRules rules;
    ASSERT_TRUE (rules
                     .load ("kick,Kick,bpm:90\n"
                            "folder:kicks AND 2,House,bpm:120\n"
                            "kick2," +
                                kickId +
                                "\n"
                                "release:1-2,Snare\n",
                            world.tags, nullptr)
                     .wasOk());

    // Rules 1, 2 and 3 match. Kick comes from two of them but is kept once in the set; the tempo
    // goes from 90 to 120, and rule 3, which has no tempo, leaves it there.
    const auto kick2 = rules.evaluateForItem (world.fileNamed ("kick2.wav"));
    EXPECT_EQ (kick2.tags, std::set<juce::Uuid> ({world.kick, world.house}));
    EXPECT_EQ (kick2.bpm, 120.0);

    // It lies in Kicks but has no 2 in its name, so only rule 1 applies.
    const auto kick1 = rules.evaluateForItem (world.fileNamed ("kick1.wav"));
    EXPECT_EQ (kick1.tags, std::set<juce::Uuid> ({world.kick}));
    EXPECT_EQ (kick1.bpm, 90.0);

    // With no matching rule the tags are empty and the tempo is 0.
    const auto snare = rules.evaluateForItem (world.fileNamed ("snare1.wav"));
    EXPECT_TRUE (snare.tags.empty());
    EXPECT_EQ (snare.bpm, 0.0);

    EXPECT_TRUE (ruleLog().contains ("* folder:kicks AND 2 MATCHED kick2.wav"));
    EXPECT_TRUE (world.fixture.environment.readCoreLog().joinIntoString ("\n").contains (
        "release date used in a search but no product database is available"));
}
