/*
 * Pins down the exact search text, server hints, tag questions and log data that a SearchQuery
 * yields for given settings. The fixture builds a small tag tree with fixed ids, and its helpers
 * hand out a new query over that tree, empty or with tags selected. Tests then change settings
 * through set, setTag or setAudioAttributeFilter and compare whole strings, so spaces, parentheses
 * and group order are part of the contract.
 */
#include "Search/SearchQuery.h"

#include "Filters/ReleasedDateFilterHelpers.h"
#include "Tags/CommonTag.h"
#include "../Tags/TestTagTree.h"

#include <gtest/gtest.h>

using svsdk::AudioAttributeId;
using svsdk::SearchQuery;
using Ids = svsdk::SearchQuery::Ids;

namespace
{
// The quoted form in which ordinary tags appear in the text. Major and minor are written without
// quotes, so expectations for those two spell out the tag by hand.
juce::String term (const juce::Uuid& tag)
{
    return "\"tag:" + tag.toDashedString() + "\"";
}

// The prefix holds 20 of the 32 hex digits of a uuid, so lastDigits must supply exactly 12.
juce::Uuid id (const char* lastDigits)
{
    return juce::Uuid (juce::String ("00000000-0000-0000-0000-") + lastDigits);
}
} // namespace

/** A tree below one top-level node: a moods category whose id sorts first, instruments, the
    key with notes and modes, formats, and genres. Ids are fixed so that id order is known. */
class SearchQueryTextTest : public ::testing::Test
{
protected:
    // The id members are declared further down but are already initialised when this body runs.
    // Parents are added before their children, and refresh follows the last add.
    SearchQueryTextTest()
    {
        const auto top = tree.add (id ("0000000000f0"), "Sounds", CommonTag::rootTagId);
        tree.add (moods, "Moods", top);
        tree.add (dark, "Dark", moods);
        tree.add (warm, "Warm", moods);
        tree.add (CommonTag::instrumentsTag, "Instruments", top);
        tree.add (synth, "Synth", CommonTag::instrumentsTag);
        tree.add (bass, "Bass", CommonTag::instrumentsTag);
        tree.add (CommonTag::keyTagId, "Key", top);
        tree.add (noteC, "C", CommonTag::keyTagId);
        tree.add (noteD, "D", CommonTag::keyTagId);
        tree.add (CommonTag::majorTag, "Major", CommonTag::keyTagId);
        tree.add (CommonTag::minorTag, "Minor", CommonTag::keyTagId);
        tree.add (CommonTag::formatTag, "Format", top);
        tree.add (CommonTag::loopTag, "Loop", CommonTag::formatTag);
        tree.add (CommonTag::oneShotTag, "One Shot", CommonTag::formatTag);
        tree.add (CommonTag::genresTag, "Genres", top);
        tree.add (house, "House", CommonTag::genresTag);
        tree.refresh();
    }

    // Queries share the fixture's tree but not their settings, so one test can build several
    // without carrying state over.
    SearchQuery makeQuery() { return SearchQuery (tree.get()); }

    // Selects the tags in the order given, which lets a test pass them unsorted and check that the
    // text still comes out in id order.
    SearchQuery withTags (std::initializer_list<juce::Uuid> selected)
    {
        auto query = makeQuery();
        for (const auto& tag : selected)
            query.setTag (tag, TagState::selected, false);
        return query;
    }

    svsdktest::TestTagTree tree;
    const juce::Uuid moods = id ("000000000001");
    // Dark sorts before warm, and noteC before noteD further down; the expected OR groups rely on
    // both orders.
    const juce::Uuid dark = id ("0000000000a1");
    const juce::Uuid warm = id ("0000000000a2");
    const juce::Uuid synth = id ("0000000000b1");
    const juce::Uuid bass = id ("0000000000b2");
    const juce::Uuid noteC = id ("0000000000c0");
    const juce::Uuid noteD = id ("0000000000c2");
    const juce::Uuid house = id ("0000000000d1");
};

TEST_F (SearchQueryTextTest, typicalQueriesGiveTheirExactTexts)
{
    // With nothing set the text is a match-everything term rather than an empty string.
    EXPECT_EQ (makeQuery().getTSearchQuery (false), "all:yes");

    auto tempo = makeQuery();
    tempo.set (Ids::string, "kick");
    tempo.set (Ids::useBpm, true);
    // Two parts are each put in parentheses and joined with AND. Untouched tempo limits print as
    // 10.0 and 999.0, while the integers set next print without decimals, as 120-130.
    EXPECT_EQ (tempo.getTSearchQuery (false), "(kick) AND (bpm:10.0-999.0)");
    tempo.set (Ids::minBpm, 120);
    tempo.set (Ids::maxBpm, 130);
    EXPECT_EQ (tempo.getTSearchQuery (false), "(kick) AND (bpm:120-130)");

    auto downloaded = makeQuery();
    downloaded.set (Ids::downloadedItems, true);
    // This one setting writes two terms.
    EXPECT_EQ (downloaded.getTSearchQuery (false), "(downloaded:yes) AND (online:yes)");

    EXPECT_EQ (withTags ({dark}).getTSearchQuery (false), term (dark));

    // Selected as house, warm, dark, but written by id: the moods group first, with dark before
    // warm, then genres. Passing false joins the two moods with OR; passing true gives each tag
    // its own parentheses and joins them with AND.
    const auto grouped = withTags ({house, warm, dark});
    EXPECT_EQ (grouped.getTSearchQuery (false),
               "(" + term (dark) + " OR " + term (warm) + ") AND (" + term (house) + ")");
    EXPECT_EQ (grouped.getTSearchQuery (true),
               "(" + term (dark) + ") AND (" + term (warm) + ") AND (" + term (house) + ")");

    // Notes are alternatives and share an OR group, while the mode narrows that group and is
    // joined with AND.
    EXPECT_EQ (withTags ({noteD, noteC, CommonTag::minorTag}).getTSearchQuery (false),
               "(" + term (noteC) + " OR " + term (noteD) + ") AND tag:" + CommonTag::minorTag.toDashedString());

    // An exclusion on its own starts with a space and NOT, and no all:yes is put in front. Once
    // there is text, AND joins the two, and the lone "kick" gets no parentheses.
    auto excluded = makeQuery();
    excluded.setTag (dark, TagState::excluded, false);
    EXPECT_EQ (excluded.getTSearchQuery (false), " NOT ( " + term (dark) + " )");
    excluded.set (Ids::string, "kick");
    EXPECT_EQ (excluded.getTSearchQuery (false), "kick AND NOT ( " + term (dark) + " )");

    // Mode 1 excludes three tags by itself and, unlike the hand-made exclusion above, does put
    // all:yes in front.
    auto harmony = makeQuery();
    harmony.set (Ids::zezevaruMode, 1);
    EXPECT_EQ (harmony.getTSearchQuery (false), "all:yes AND NOT ( " + term (CommonTag::noiseTag) + " OR " +
                                                    term (CommonTag::combiMixedTag) + " OR " +
                                                    term (CommonTag::demoSongTag) + " )");
    // Naming the noise tag in the text lifts its automatic exclusion, as the query would otherwise
    // ask for and rule out the same tag. The other two exclusions stay.
    harmony.set (Ids::string, "tag:\"noise\"");
    EXPECT_EQ (harmony.getTSearchQuery (false), "tag:\"noise\" AND NOT ( " + term (CommonTag::combiMixedTag) + " OR " +
                                                    term (CommonTag::demoSongTag) + " )");

    EXPECT_EQ (SearchQuery::getSearchTextForTerms ({"deep bass", "kick", ""}), "(\"deep bass\" OR kick)");
}

TEST_F (SearchQueryTextTest, tagGroupsFollowTheirCategoryRules)
{
    const auto both = [&] (std::initializer_list<juce::Uuid> tags) { return withTags (tags).getTSearchQuery (false); };

    // Instruments are joined with AND even though the argument is false, where moods would use OR.
    EXPECT_EQ (both ({synth, bass}), term (synth) + " AND " + term (bass));
    // Major and minor together cancel out, so just the note is left. Without a note the result is
    // an empty string, not all:yes.
    EXPECT_EQ (both ({noteC, CommonTag::majorTag, CommonTag::minorTag}), term (noteC));
    EXPECT_EQ (both ({CommonTag::majorTag, CommonTag::minorTag}), ""); // the key group adds nothing
    EXPECT_EQ (both ({CommonTag::majorTag}), "tag:" + CommonTag::majorTag.toDashedString());
    // With a second group present, the key part is nested: the note keeps its own parentheses
    // before the mode, and the whole key group is wrapped once more.
    EXPECT_EQ (both ({noteC, CommonTag::majorTag, synth}), "(" + term (synth) + ") AND ((" + term (noteC) +
                                                               ") AND tag:" + CommonTag::majorTag.toDashedString() +
                                                               ")");

    // A tag the tree does not know gathers in the group without a category, which comes first.
    const auto unknown = id ("000000000000");
    EXPECT_EQ (both ({house, unknown}), "(" + term (unknown) + ") AND (" + term (house) + ")");
}

TEST_F (SearchQueryTextTest, allYesOnlyWhenNothingInTheTextConstrains)
{
    // An attribute range, a similarity origin and mode 2 leave no trace in the text. Mode 2
    // therefore differs from mode 1, which adds exclusions.
    auto ranged = makeQuery();
    ranged.setAudioAttributeFilter (AudioAttributeId::swing, 0.2f, 0.4f);
    ranged.set (Ids::similarityOrigin, "<SimilaritySearchPosition/>");
    ranged.set (Ids::zezevaruMode, 2);
    EXPECT_EQ (ranged.getTSearchQuery (false), "all:yes");

    // A single space counts as text, so it is kept and not replaced by all:yes.
    auto blank = makeQuery();
    blank.set (Ids::string, " ");
    EXPECT_EQ (blank.getTSearchQuery (false), " ");

    // The typed text is copied as it stands, quotes and open parenthesis included, and is wrapped
    // as one part when the tempo range joins it.
    auto quoted = makeQuery();
    quoted.set (Ids::string, "a \"b\" (c");
    quoted.set (Ids::useBpm, true);
    EXPECT_EQ (quoted.getTSearchQuery (false), "(a \"b\" (c) AND (bpm:10.0-999.0)");

    EXPECT_EQ (makeQuery().applyFiltersToSearchString (false, "hat"), "hat");
}

TEST_F (SearchQueryTextTest, dateRangesAreWrittenInSecondsAndDays)
{
    namespace helpers = svsdk::ReleasedDateFilterHelpers;
    // JUCE counts months from 0, so this is 15 June 2024, 15:00 local time. Passing it in keeps
    // the results independent of the clock.
    const auto now = juce::Time (2024, 5, 15, 15, 0, 0, 0, true);
    // Slider positions 0 and 1 each give a start and an end in seconds. The full range runs from
    // the start of the first pair to the end of the second.
    const auto whole = std::make_pair (helpers::from01ToQuantizedTimeRangeInSecs (0.0, now),
                                       helpers::from01ToQuantizedTimeRangeInSecs (1.0, now));
    const auto startOf2005 = juce::Time (2005, 0, 1, 0, 0, 0, 0, true).toMilliseconds() / 1000;
    ASSERT_EQ (whole.first.first, startOf2005);

    auto released = makeQuery();
    released.set (Ids::useReleasedDate, true);
    EXPECT_EQ (released.applyFiltersToSearchString (false, {}, now),
               "release:" + juce::String (startOf2005) + "-" + juce::String (whole.second.second));

    auto added = makeQuery();
    added.set (Ids::useAddedDate, true);
    // Integer division drops the part day: from 1 January 2005 to this moment is 7105 days and
    // some hours, giving "recent:0-7105". The range counts back from now, whereas the release
    // range uses absolute seconds.
    const auto daysSince2005 = (now.toMilliseconds() / 1000 - startOf2005) / 86400;
    EXPECT_EQ (added.applyFiltersToSearchString (false, {}, now), "recent:0-" + juce::String (daysSince2005));
}

TEST_F (SearchQueryTextTest, serverHintsFollowTheShapeOfTheText)
{
    // Quotes, OR, a tag term, parentheses or empty text turn preprocess off. A single quoted
    // phrase, ignoring outer blanks, sets noFuzzy; two phrases do not. Format tags leave
    // preprocess on, but adding a moods tag turns it off.
    const struct
    {
        const char* text;
        std::initializer_list<juce::Uuid> tags;
        bool preprocess;
        bool noFuzzy;
    } cases[] = {
        {"\"a\" \"b\"", {}, false, false},
        {"  \"a b\" ", {}, false, true},
        {"a OR b", {}, false, false},
        {"tag:x", {}, false, false},
        {"(warm)", {}, false, false},
        {"it\"s", {}, false, false},
        {"", {}, false, false},
        {"warm pads", {}, true, false},
        {"warm pads", {CommonTag::loopTag, CommonTag::oneShotTag}, true, false},
        {"warm pads", {CommonTag::loopTag, dark}, false, false},
    };

    for (const auto& c : cases)
    {
        auto query = withTags (c.tags);
        query.set (Ids::string, c.text);
        // Checked before enabling, on the same query, so the switch is the sole difference between
        // the two results.
        EXPECT_EQ (query.getServerSearchHints(), SearchQuery::ServerSearchHints{}) << c.text << " (hints disabled)";

        query.setServerHintsEnabled (true);
        const auto hints = query.getServerSearchHints();
        EXPECT_EQ (hints.preprocess, c.preprocess) << c.text;
        EXPECT_EQ (hints.noFuzzy, c.noFuzzy) << c.text;
    }

    // The words arrive through the interpretation and not through Ids::string, and they get hints
    // of their own.
    auto ai = makeQuery();
    ai.setServerHintsEnabled (true);
    ai.setAiInterpretation ({"warm pads", {}, {}});
    EXPECT_EQ (ai.getServerSearchHints(), (SearchQuery::ServerSearchHints{false, true}));

    // The same text asks for preprocess in the table above; mode 1 takes it back to the default
    // hints.
    auto similar = makeQuery();
    similar.setServerHintsEnabled (true);
    similar.set (Ids::string, "warm pads");
    similar.set (Ids::zezevaruMode, 1);
    EXPECT_EQ (similar.getServerSearchHints(), SearchQuery::ServerSearchHints{});
}

TEST_F (SearchQueryTextTest, userAskedForTagOnlyWhenTheTextNamesItWhole)
{
    // Case is ignored, and a parenthesis, quote or blank may surround the term. The name must end
    // where the term ends, so "Noises" and "noise-ish" fail, and "notag:" is not accepted as the
    // prefix.
    const struct
    {
        const char* text;
        bool asked;
    } cases[] = {
        {"tag:Noises", false},
        {"(tag:noise)", true},
        {"tag:noise OR x", true},
        {"tag:noise", true},
        {"kick tag:noise and x", true},
        {"\"tag:NOISE\"", true},
        {"tag:noise-ish", false},
        {"notag:noise", false},
        {"noise", false},
        {"", false},
    };
    for (const auto& c : cases)
    {
        auto query = makeQuery();
        query.set (Ids::string, c.text);
        EXPECT_EQ (query.userAskedForTag (CommonTag::noiseTag, "Noise"), c.asked) << c.text;
    }

    auto byId = makeQuery();
    byId.set (Ids::string, "tag:" + CommonTag::noiseTag.toDashedString());
    EXPECT_TRUE (byId.userAskedForTag (CommonTag::noiseTag, "Noise"));

    // Names go into the pattern as text, never as pattern syntax.
    auto odd = makeQuery();
    // As pattern syntax "a(b" would be an unclosed group, and the dot in "a.b" would match the
    // parenthesis. Taken as plain text, the first name matches and the second does not.
    odd.set (Ids::string, "tag:\"a(b\"");
    EXPECT_TRUE (odd.userAskedForTag (dark, "a(b"));
    EXPECT_FALSE (odd.userAskedForTag (dark, "a.b"));

    // Selecting the tag counts as asking for it, even with no text.
    EXPECT_TRUE (withTags ({dark}).userAskedForTag (dark, "Dark"));
}

TEST_F (SearchQueryTextTest, searchTermsLoseQuotesAndQuoteBlanks)
{
    // Single and double quotes are removed and outer blanks trimmed before empty terms are
    // dropped. In the third case one term of three survives, so it gets no parentheses and no OR.
    const struct
    {
        juce::StringArray terms;
        const char* expected;
    } cases[] = {
        {{"it's"}, "its"},
        {{"a b", "c"}, "(\"a b\" OR c)"},
        {{" \"x\" ", "'", ""}, "x"},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ (SearchQuery::getSearchTextForTerms (c.terms), c.expected) << c.terms.joinIntoString ("|");
}

TEST_F (SearchQueryTextTest, tagQuestionsLookAtAncestors)
{
    EXPECT_FALSE (makeQuery().hasNonKeyTags());
    EXPECT_FALSE (makeQuery().hasKeyTags());

    // The key category itself counts as a key tag, not just the notes below it.
    const auto key = withTags ({noteC, CommonTag::keyTagId});
    EXPECT_TRUE (key.hasKeyTags());
    EXPECT_FALSE (key.hasNonKeyTags());

    const auto mixed = withTags ({noteC, dark});
    EXPECT_TRUE (mixed.hasNonKeyTags());
    EXPECT_TRUE (mixed.hasAnyTagWithParent (moods));
    EXPECT_FALSE (mixed.hasAnyTagWithParent (CommonTag::formatTag));

    // Loop lies below the format category, which is enough to suppress the injection; a note and a
    // mood are not.
    EXPECT_TRUE (withTags ({CommonTag::loopTag}).shouldSuppressFormatInjection());
    EXPECT_FALSE (mixed.shouldSuppressFormatInjection());
}

TEST_F (SearchQueryTextTest, logDataNamesTagsQueryAndSources)
{
    auto query = withTags ({dark});
    query.set (Ids::searchStore, false);
    query.set (Ids::zezevaruMode, 2);
    query.set (Ids::zezevaruFile, "/a.wav");

    const auto data = query.getLogData (true);
    // The key ends in the category name in lower case, and the value is the tag name in upper
    // case.
    EXPECT_EQ (data["selected_tags_moods"], "DARK");
    EXPECT_EQ (data["query"], term (dark));
    EXPECT_EQ (data["search_store"], "false");
    EXPECT_EQ (data["search_database"], "true");
    EXPECT_EQ (data["search_zezevarumode"], "2");
    // The log records that a file is set, not its path.
    EXPECT_EQ (data["search_zezevarufile"], "true");
    EXPECT_EQ (data["search_similarity"], "false");
}
