/*
 * Covers a search query that holds named properties, tag states and audio ranges, and that tells
 * its listeners about changes later, through the message loop. The notification tests change a
 * query, run the loop with callbacksAfterPumping and compare the number of callbacks, expecting
 * several changes in a row to arrive as one. Other tests check what makes a query count as
 * enabled, how selecting a tag affects its relatives, and how the state survives copying, a value
 * tree and XML. The fixture supplies the tag tree that the queries are built on.
 */
#include "Search/SearchQuery.h"

#include "SvTestHelpers.h"
#include "Tags/CommonTag.h"
#include "../Tags/TestTagTree.h"

#include <gtest/gtest.h>

using svsdk::AudioAttributeId;
using svsdk::SearchQuery;
using Ids = svsdk::SearchQuery::Ids;

namespace
{
struct CountingListener : SearchQuery::Listener
{
    void searchQueryChanged() override { ++calls; }
    int calls = 0;
};

/** The change callbacks that arrive once the message loop has run. */
int callbacksAfterPumping (CountingListener& listener)
{
    // The count is reset before the loop runs, so a callback made directly inside a setter would
    // be lost here. Only callbacks that arrive through the loop are counted.
    listener.calls = 0;
    svtest::pumpMessagesFor (30);
    return listener.calls;
}
} // namespace

class SearchQueryTest : public ::testing::Test
{
protected:
    SearchQueryTest()
    {
        // Genres sits below Sounds and holds the two leaves House and Techno. It is added under
        // the fixed id CommonTag::genresTag, while the others take the id that add returns.
        top = tree.add ("Sounds", CommonTag::rootTagId);
        genres = tree.add (CommonTag::genresTag, "Genres", top);
        house = tree.add ("House", genres);
        techno = tree.add ("Techno", genres);
    }

    /** A chain of the given length below genres; element 0 is the highest. */
    std::vector<juce::Uuid> addChain (int length)
    {
        std::vector<juce::Uuid> chain;
        auto parent = genres;
        // Each new tag becomes the parent of the next, so element i lies i + 1 levels below
        // genres.
        for (int i = 0; i < length; ++i)
            chain.push_back (parent = tree.add ("Level " + juce::String (i), parent));
        return chain;
    }

    svsdktest::TestTagTree tree;
    juce::Uuid top, genres, house, techno;
};

TEST_F (SearchQueryTest, newQueryReadsItsDefaultsAsTexts)
{
    SearchQuery query (tree.get());

    // Values are read as text whatever type was stored: the default is the real 10.0 and reads
    // 10.0, while an integer 120 set later reads 120.
    EXPECT_EQ (query.get (Ids::minBpm), juce::var ("10.0"));
    EXPECT_TRUE (query.get (Ids::minBpm).isString());
    EXPECT_EQ (query.get (Ids::maxBpm).toString(), "999.0");
    EXPECT_EQ (query.get (Ids::searchStore).toString(), "1");
    EXPECT_EQ (query.get (Ids::useBpm).toString(), "0");
    EXPECT_EQ (query.get (Ids::string).toString(), "");
    // An unknown name gives a void variant, which differs from the empty text of a known property
    // without content.
    EXPECT_TRUE (query.get ("notAProperty").isVoid());
    EXPECT_FALSE (query.getFlag (Ids::useBpm));
    EXPECT_TRUE (query.getFlag (Ids::searchDatabase));
    // Searching the store and the database is on by default, but that alone does not enable the
    // query.
    EXPECT_FALSE (query.isEnabled());
    EXPECT_TRUE (query.toDebugString().startsWith ("useBpm=0\nminBpm=10.0\n"));
    EXPECT_TRUE (query.toDebugString().endsWith ("userDefinedName=\nall:yes"));
}

TEST_F (SearchQueryTest, flagsReadNumbersAndWordsAsYes)
{
    // Numbers count as yes when they are not zero, so 0.5 must not be cut to 0 first. Words are
    // trimmed and compared without regard to letter case, and a void value is no.
    SearchQuery query (tree.get());
    const struct
    {
        juce::var value;
        bool expected;
    } cases[] = {{true, true},     {2, true},     {0.5, true},  {"YES", true},
                 {" true ", true}, {"no", false}, {"0", false}, {juce::var(), false}};

    for (const auto& c : cases)
    {
        query.set (Ids::useBpm, c.value);
        EXPECT_EQ (query.getFlag (Ids::useBpm), c.expected) << c.value.toString();
    }
}

// Rows that only choose where to search, such as downloaded items, the store or folders, do not
// enable the query. Text needs at least two characters, and an excluded tag is enough even when
// none is selected.
TEST_F (SearchQueryTest, enabledOnlyByWhatConstrainsTheResults)
{
    const struct
    {
        const char* label;
        std::function<void (SearchQuery&)> change;
        bool enabled;
    } cases[] = {
        {"one character of text", [] (SearchQuery& q) { q.set (Ids::string, "a"); }, false},
        {"two characters of text", [] (SearchQuery& q) { q.set (Ids::string, "ab"); }, true},
        {"tempo range", [] (SearchQuery& q) { q.set (Ids::useBpm, true); }, true},
        {"release range", [] (SearchQuery& q) { q.set (Ids::useReleasedDate, true); }, true},
        {"added range", [] (SearchQuery& q) { q.set (Ids::useAddedDate, true); }, true},
        {"sound match", [] (SearchQuery& q) { q.set (Ids::zezevaruMode, 2); }, true},
        {"similar sounds", [] (SearchQuery& q) { q.set (Ids::similarityOrigin, "<x/>"); }, true},
        {"excluded tag", [this] (SearchQuery& q) { q.setTag (house, TagState::excluded, false); }, true},
        {"audio range", [] (SearchQuery& q) { q.setAudioAttributeFilter (AudioAttributeId::swing, 0.2f, 0.4f); }, true},
        {"downloaded only", [] (SearchQuery& q) { q.set (Ids::downloadedItems, true); }, false},
        {"no store", [] (SearchQuery& q) { q.set (Ids::searchStore, false); }, false},
        {"folders", [] (SearchQuery& q) { q.set (Ids::folders, juce::Uuid().toDashedString()); }, false},
    };

    for (const auto& c : cases)
    {
        // Each row gets a new query, as a constraint left over from an earlier row would keep it
        // enabled.
        SearchQuery query (tree.get());
        c.change (query);
        EXPECT_EQ (query.isEnabled(), c.enabled) << c.label;
    }
}

TEST_F (SearchQueryTest, setNotifiesOnceForChangesAndNeverWithoutListeners)
{
    SearchQuery query (tree.get());
    CountingListener listener;

    query.set (Ids::string, "kick");
    query.addListener (&listener);
    EXPECT_EQ (callbacksAfterPumping (listener), 0); // nothing was scheduled without a listener

    query.set (Ids::string, "snare");
    query.set (Ids::string, "snare");
    query.set (Ids::minBpm, 120);
    // The three calls hold two real changes, and these end in a single callback because the second
    // joins the notification already queued.
    EXPECT_EQ (callbacksAfterPumping (listener), 1);

    query.set (Ids::minBpm, 120.0); // equal as a variant
    query.set (Ids::string, "snare");
    EXPECT_EQ (callbacksAfterPumping (listener), 0);
    // The integer was kept: had 120.0 replaced it, the text would read 120.0.
    EXPECT_EQ (query.get (Ids::minBpm).toString(), "120");

    // Adding the same listener twice must not double its callbacks, and adding null is ignored.
    query.addListener (&listener);
    query.addListener (nullptr);
    query.triggerSearchChangedNotificationAsync();
    EXPECT_EQ (callbacksAfterPumping (listener), 1); // added once only

    query.removeListener (&listener);
    query.set (Ids::string, "hat");
    EXPECT_EQ (callbacksAfterPumping (listener), 0);
}

TEST_F (SearchQueryTest, settingTheTextDropsTheAiInterpretationButAiTermsKeepIt)
{
    SearchQuery query (tree.get());
    CountingListener listener;
    query.addListener (&listener);

    query.clearAiInterpretation();
    EXPECT_EQ (callbacksAfterPumping (listener), 0);

    query.setAiInterpretation ({"warm pads", "pads", {7, 9}});
    ASSERT_NE (query.getAiInterpretation(), nullptr);
    EXPECT_EQ (query.getAiInterpretation()->codes, (std::vector<juce::int32>{7, 9}));
    EXPECT_EQ (callbacksAfterPumping (listener), 1);

    // The terms are joined with OR inside brackets and stored as the search text. Writing the text
    // this way keeps the interpretation, whereas the plain set further down drops it.
    query.setAiSearchTerms ({"warm", "pad"});
    EXPECT_EQ (query.get (Ids::string).toString(), "(warm OR pad)");
    EXPECT_NE (query.getAiInterpretation(), nullptr);
    EXPECT_EQ (callbacksAfterPumping (listener), 1);
    // The same terms give the same text, so nothing is queued.
    query.setAiSearchTerms ({"warm", "pad"});
    EXPECT_EQ (callbacksAfterPumping (listener), 0);

    query.set (Ids::string, "kick");
    EXPECT_EQ (query.getAiInterpretation(), nullptr);
}

TEST_F (SearchQueryTest, selectingATagReplacesItsAncestorsAndSelectedDescendants)
{
    // Thirteen levels make chain[12] the last one, eleven below tag at chain[1]. Clearing selected
    // descendants does not reach that deep, which is why chain[12] is still selected at the end.
    const auto chain = addChain (13);
    const auto& tag = chain[1];
    const auto excludedChild = tree.add ("Excluded child", tag);

    SearchQuery query (tree.get());
    query.setTag (genres, TagState::selected, false);
    query.setTag (chain[0], TagState::selected, false);
    query.setTag (excludedChild, TagState::excluded, false);
    query.setTag (chain[3], TagState::selected, false);  // two levels down
    query.setTag (chain[11], TagState::selected, false); // ten levels down
    query.setTag (chain[12], TagState::selected, false); // eleven levels down
    query.setTag (chain[12], TagState::selected, false); // selecting it again changes nothing
    query.setTag (house, TagState::selected, true);      // another branch

    query.setTag (tag, TagState::selected, false);

    EXPECT_EQ (query.getTagState (genres), TagState::none);
    EXPECT_EQ (query.getTagState (chain[0]), TagState::none);
    // Only selected descendants are cleared, so an exclusion below the chosen tag survives.
    EXPECT_EQ (query.getTagState (excludedChild), TagState::excluded);
    EXPECT_EQ (query.getTagState (chain[3]), TagState::none);
    EXPECT_EQ (query.getTagState (chain[11]), TagState::none);
    EXPECT_EQ (query.getTagState (chain[12]), TagState::selected);
    EXPECT_EQ (query.getTagState (house), TagState::selected);

    // getTags returns the selected ids in sorted order and leaves out the excluded ones. The ids
    // are not known in advance, so the expected list has to be sorted too.
    auto expected = std::vector<juce::Uuid>{tag, chain[12], house};
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (query.getTags(), expected);

    // The third argument turns the suppression on. addTagToFilter leaves it as it was, but
    // changing a property resets it.
    query.setTag (house, TagState::none, true);
    EXPECT_EQ (query.getTagState (house), TagState::none);
    EXPECT_TRUE (query.shouldSuppressFormatInjection());
    query.addTagToFilter (techno); // keeps the flag
    EXPECT_TRUE (query.shouldSuppressFormatInjection());
    query.set (Ids::string, "x"); // a property change clears it
    EXPECT_FALSE (query.shouldSuppressFormatInjection());
}

TEST_F (SearchQueryTest, clearAndSetDefaultsKeepsSourcesFoldersAndNameAndNotifiesOnce)
{
    // Runs once with active constraints and once without. In the second run maxBpm is the only
    // reset value that differs from its default, and it does not enable the query because useBpm
    // is off; one callback is still expected.
    for (const bool enabledBefore : {true, false})
    {
        SearchQuery query (tree.get());
        query.set (Ids::downloadedItems, true);
        query.set (Ids::searchStore, false);
        query.set (Ids::searchDatabase, false);
        query.set (Ids::folders, "a b");
        query.set (Ids::userDefinedName, "My search");
        query.set (Ids::maxBpm, 140);
        if (enabledBefore)
        {
            query.set (Ids::string, "kick");
            query.setTag (house, TagState::selected, false);
            query.setAudioAttributeFilter (AudioAttributeId::swing, 0.2f, 0.4f);
            query.setAiInterpretation ({"kick", {}, {1}});
        }
        ASSERT_EQ (query.isEnabled(), enabledBefore);

        CountingListener listener;
        query.addListener (&listener);
        svtest::pumpMessagesFor (30);

        query.clearAndSetDefaults();
        EXPECT_EQ (callbacksAfterPumping (listener), 1) << enabledBefore;

        EXPECT_TRUE (query.getFlag (Ids::downloadedItems));
        EXPECT_FALSE (query.getFlag (Ids::searchStore));
        EXPECT_FALSE (query.getFlag (Ids::searchDatabase));
        EXPECT_EQ (query.get (Ids::folders).toString(), "a b");
        EXPECT_EQ (query.get (Ids::userDefinedName).toString(), "My search");
        EXPECT_EQ (query.get (Ids::maxBpm).toString(), "999.0");
        EXPECT_EQ (query.get (Ids::string).toString(), "");
        EXPECT_TRUE (query.getTags().empty());
        EXPECT_TRUE (query.getActiveAudioAttributeFilterIds().empty());
        EXPECT_EQ (query.getAiInterpretation(), nullptr);
        EXPECT_FALSE (query.isEnabled());
    }
}

TEST_F (SearchQueryTest, audioRangeOverTheWholeScaleIsRemoved)
{
    SearchQuery query (tree.get());
    CountingListener listener;
    query.addListener (&listener);

    query.setAudioAttributeFilter (AudioAttributeId::sampleRate, 8000.0, 300000.0);
    EXPECT_TRUE (query.hasAudioAttributeFilter (AudioAttributeId::sampleRate));
    EXPECT_EQ (query.getAudioAttributeFilter (AudioAttributeId::sampleRate), std::make_pair (8000.0f, 300000.0f));
    EXPECT_EQ (callbacksAfterPumping (listener), 1);

    query.setAudioAttributeFilter (AudioAttributeId::sampleRate, 8000.0, 300000.0);
    EXPECT_EQ (callbacksAfterPumping (listener), 0);

    // 8000 to 384000 is the whole sample rate scale and constrains nothing, so the filter is
    // removed instead of stored. That counts as a change and notifies once.
    query.setAudioAttributeFilter (AudioAttributeId::sampleRate, 8000.0f, 384000.0f);
    EXPECT_FALSE (query.hasAudioAttributeFilter (AudioAttributeId::sampleRate));
    // An absent filter reads as 0 to 0, so callers need hasAudioAttributeFilter to tell it from a
    // real range.
    EXPECT_EQ (query.getAudioAttributeFilter (AudioAttributeId::sampleRate), std::make_pair (0.0f, 0.0f));
    EXPECT_EQ (callbacksAfterPumping (listener), 1);

    // A range wider than the scale also counts as the whole scale. With no filter to remove it
    // changes nothing, just like clearing an absent one.
    query.setAudioAttributeFilter (AudioAttributeId::sampleRate, 0.0f, 1.0e9f);
    query.clearAudioAttributeFilter (AudioAttributeId::swing);
    EXPECT_EQ (callbacksAfterPumping (listener), 0);

    query.setAudioAttributeFilter (AudioAttributeId::swing, 0.1f, 0.2f);
    query.setAudioAttributeFilter (AudioAttributeId::peakLevel, -20.0f, -3.0f);
    EXPECT_EQ (query.getActiveAudioAttributeFilterIds(),
               (std::vector<AudioAttributeId>{AudioAttributeId::swing, AudioAttributeId::peakLevel}));
}

TEST_F (SearchQueryTest, treeFormReadsBackAsAnEqualQuery)
{
    SearchQuery query (tree.get());
    query.set (Ids::string, "kick \"deep\"");
    query.set (Ids::useBpm, true);
    query.set (Ids::minBpm, 120);
    query.set (Ids::zezevaruMode, 1);
    query.set (Ids::folders, house.toDashedString());
    query.set ("extraProperty", "kept in the tree only");
    query.setTag (house, TagState::selected, false);
    query.setTag (techno, TagState::excluded, false);
    query.setAudioAttributeFilter (AudioAttributeId::swing, 0.25f, 0.5f);

    const auto written = query.serialize();
    EXPECT_EQ (written.getType().toString(), "SearchQuery");
    juce::StringArray names;
    for (int i = 0; i < written.getNumProperties(); ++i)
        names.add (written.getPropertyName (i).toString());
    // The 23 known properties and extraProperty make 24.
    EXPECT_EQ (names.size(), 24);
    EXPECT_EQ (names.joinIntoString (",").upToFirstOccurrenceOf (",maxBpm", false, false),
               "downloadedItems,extraProperty,folders,maxAddedDate");
    // The names are sorted with letter case significant: upper-case R comes before lower-case r,
    // so useReleasedDate precedes userDefinedName, which an order blind to case would put first.
    EXPECT_EQ (names.indexOf ("useReleasedDate") + 1, names.indexOf ("userDefinedName"));
    EXPECT_EQ (names[23], "zezevaruUuid");
    ASSERT_EQ (written.getNumChildren(), 2);
    EXPECT_EQ (written.getChild (0).getType().toString(), "TagStateHolder");
    // One node for each tag with a state, here house as selected and techno as excluded.
    EXPECT_EQ (written.getChild (0).getNumChildren(), 2);
    EXPECT_EQ (written.getChild (1).getType().toString(), "AudioAttributeFilter");

    const SearchQuery back (tree.get(), written);
    // Equality ignores extraProperty, which is written to the tree but not read back from it.
    EXPECT_TRUE (back == query);
    EXPECT_TRUE (back.get ("extraProperty").isVoid());

    // Through XML every value comes back as text, which still compares equal.
    const auto xml = written.createXml();
    const SearchQuery fromXml (tree.get(), juce::ValueTree::fromXml (*xml));
    EXPECT_TRUE (fromXml == query);
    EXPECT_EQ (fromXml.getTSearchQuery (false), query.getTSearchQuery (false));

    auto changed = back;
    // Lifting one exclusion is enough to make two queries differ, so tag states take part in
    // equality.
    changed.setTag (techno, TagState::none, false);
    EXPECT_TRUE (changed != query);
}

TEST_F (SearchQueryTest, oddTreesGiveDefaultsAndSkipWhatTheyCannotRead)
{
    const SearchQuery defaults (tree.get());
    // A tree without content and an invalid tree must both be accepted and give the defaults.
    EXPECT_TRUE (SearchQuery (tree.get(), juce::ValueTree ("SearchQuery")) == defaults);
    EXPECT_TRUE (SearchQuery (tree.get(), juce::ValueTree()) == defaults);

    juce::ValueTree odd ("SearchQuery");
    odd.setProperty ("unknown", 5, nullptr);
    odd.setProperty (Ids::minBpm, 80, nullptr);
    juce::ValueTree states ("TagStateHolder");
    // The node gets an arbitrary type name, since reading goes by the uuid and state properties.
    const auto addNode = [&states] (const juce::String& uuid, int state) {
        states.appendChild (juce::ValueTree ("other", {{"uuid", uuid}, {"state", state}}), nullptr);
    };
    // An upper-case id is still matched, and state 1 selects its tag. States 7 and 0 leave their
    // tags unselected, and the odd one does not stop the rest from being read.
    addNode (house.toDashedString().toUpperCase(), 1);
    addNode (techno.toDashedString(), 7);
    addNode (genres.toDashedString(), 0);
    odd.appendChild (states, nullptr);

    const SearchQuery query (tree.get(), odd);
    EXPECT_EQ (query.get (Ids::minBpm).toString(), "80");
    EXPECT_TRUE (query.get ("unknown").isVoid());
    EXPECT_EQ (query.getTags(), std::vector<juce::Uuid>{house});
    EXPECT_EQ (query.getTagState (techno), TagState::none);
    EXPECT_FALSE (query.hasAudioAttributeFilter (AudioAttributeId::swing));
}

TEST_F (SearchQueryTest, copiesCarryStateButNotListeners)
{
    SearchQuery query (tree.get());
    CountingListener listener;
    query.addListener (&listener);
    query.set (Ids::string, "kick");
    query.setTag (house, TagState::selected, false);
    query.setAiInterpretation ({"kick", "secondary", {3}});
    query.setServerHintsEnabled (true);
    // Lets the callback queued by the changes above arrive first; otherwise the next count would
    // include it.
    svtest::pumpMessagesFor (30);

    SearchQuery copy (query);
    EXPECT_TRUE (copy == query);
    // The hint flag and the secondary text are copied although equality ignores them, so each
    // needs a check of its own.
    EXPECT_TRUE (copy.areServerHintsEnabled());
    EXPECT_EQ (copy.getAiInterpretation()->secondaryText, "secondary");

    // The secondary text and the hint flag take no part in equality.
    copy.setServerHintsEnabled (false);
    copy.setAiInterpretation ({"kick", "other", {3}});
    EXPECT_TRUE (copy == query);

    auto& same = query;
    // Assigning a query to itself changes nothing and so must not notify.
    query = same;
    EXPECT_EQ (callbacksAfterPumping (listener), 0);

    copy.set (Ids::string, "snare");
    EXPECT_EQ (callbacksAfterPumping (listener), 0);

    // Assignment takes over the values but leaves the target's own listeners in place, and they
    // hear of it once.
    query = copy;
    EXPECT_EQ (callbacksAfterPumping (listener), 1);
    EXPECT_EQ (query.get (Ids::string).toString(), "snare");
    EXPECT_TRUE (query == copy);

    // After an assignment the query still hears of its own tag changes.
    query.setTag (techno, TagState::excluded, false);
    EXPECT_EQ (callbacksAfterPumping (listener), 1);
}

TEST_F (SearchQueryTest, valuesCompareAsVariants)
{
    // Both queries start from the same defaults, so a comparison can fail only because of what was
    // set on the first.
    SearchQuery a (tree.get());
    SearchQuery b (tree.get());
    a.set (Ids::minBpm, 10);
    EXPECT_TRUE (a.valuesIdentical (b)); // the integer 10 equals the real 10.0

    a.set ("extraProperty", 1);
    EXPECT_TRUE (a.valuesIdentical (b)); // only the 23 properties count

    a.set (Ids::minBpm, 11);
    EXPECT_FALSE (a.valuesIdentical (b));
}

TEST_F (SearchQueryTest, foldersAndSoundMatchReferenceAreReadFromTheProperties)
{
    SearchQuery query (tree.get());
    EXPECT_TRUE (query.getSearchFolders().empty());

    // The ids are split at blanks. Leading, trailing and doubled blanks give no empty entries, and
    // the order is kept.
    query.set (Ids::folders, " " + house.toDashedString() + "  " + techno.toDashedString() + " ");
    EXPECT_EQ (query.getSearchFolders(), (std::vector<juce::Uuid>{house, techno}));

    // The reference is built from the properties at the time of the call, so it has to be fetched
    // again after they change.
    auto reference = query.getZezevaruSpec();
    EXPECT_TRUE (reference.uuid.isNull());
    EXPECT_EQ (reference.file, juce::File());
    EXPECT_EQ (reference.mode, 0);

    query.set (Ids::zezevaruUuid, house.toDashedString());
    query.set (Ids::zezevaruFilename, "kick.wav");
    query.set (Ids::zezevaruMode, 2);
    query.set (Ids::zezevaruSha, "abc123");
    query.set (Ids::zezevaruFile, "/samples/kick.wav");
    query.set (Ids::zezevaruListenOrigin, "yes");
    query.set (Ids::zezevaruEngine, "sound-match");
    reference = query.getZezevaruSpec();
    EXPECT_EQ (reference.uuid, house);
    EXPECT_EQ (reference.fileName, "kick.wav");
    EXPECT_EQ (reference.mode, 2);
    EXPECT_EQ (reference.sha, "abc123");
    EXPECT_EQ (reference.file.getFullPathName(), "/samples/kick.wav");
    // The word yes counts as true here, as it does for the other flags.
    EXPECT_TRUE (reference.listenOrigin);
    EXPECT_EQ (reference.engineName, "sound-match");
    EXPECT_EQ (reference.matchVersion, 0);
    EXPECT_TRUE (reference.featureText.isEmpty());

    query.set (Ids::zezevaruFile, "relative/kick.wav");
    // juce::File needs an absolute path, so a relative one gives an empty File.
    EXPECT_EQ (query.getZezevaruSpec().file, juce::File());
}

TEST_F (SearchQueryTest, destroyedQueryIsNeverCalledBack)
{
    // The listener outlives the query, so a late callback would be counted and fail the test.
    CountingListener listener;
    {
        SearchQuery query (tree.get());
        query.addListener (&listener);
        // Both changes ask for a notification, which is still pending when the block ends and the
        // query is destroyed. The destructor has to make sure that it is not delivered.
        query.setTag (house, TagState::selected, false);
        query.set (Ids::string, "kick");
    }
    EXPECT_EQ (callbacksAfterPumping (listener), 0);
}
