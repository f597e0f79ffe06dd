/*
 * Exercises the tag manager from its in-memory tree through the disk cache to the download thread,
 * with a fake cloud client as the server. The fixture's makeManager builds a manager on a shared
 * cache file, client, log recorder and listener, and buildTree and the add helpers then fill the
 * tree without announcing a change. Asynchronous updates arrive through the message loop, so tests
 * have to pump it before they look at the results. A successful download needs its answer queued
 * before startServerSync, because the fake fails once its queue is empty.
 */
#include "Tags/TagManager.h"
#include "Tags/CommonTag.h"
#include "FakeTagManagerApi.h"
#include "SvTestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

using svsdk::SvTag;
using svsdk::TagManager;
using svsdktest::FakeTagManagerApi;

namespace
{
struct CountingListener : TagManager::Listener
{
    void tagManagerTagsUpdated() override { ++calls; }
    std::atomic<int> calls { 0 };
};

/** The log callback's messages, from whichever thread sends them. */
struct LogRecorder
{
    void add (const juce::String& message, const juce::Uuid& tag)
    {
        // A download thread may log while the test is counting, and emplace_back can move the
        // whole vector.
        const std::lock_guard<std::mutex> lock (mutex);
        entries.emplace_back (message, tag);
    }

    // Matches a case-sensitive part of the message, so tests need not repeat its full text.
    int count (const juce::String& fragment)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return (int) std::count_if (entries.begin(), entries.end(),
                                    [&] (const auto& e) { return e.first.contains (fragment); });
    }

    std::mutex mutex;
    // Tests that read this directly take no lock; they do so when no download has been started
    // that could still log.
    std::vector<std::pair<juce::String, juce::Uuid>> entries;
};

bool contains (const std::vector<juce::Uuid>& ids, const juce::Uuid& id)
{
    return std::find (ids.begin(), ids.end(), id) != ids.end();
}

// Each call draws a new random id, so equal names still give distinct tags. Keep the result or its
// uuid to find the tag again.
SvTag makeTag (const juce::String& name, const juce::Uuid& parent, bool readOnly = true)
{
    return { juce::Uuid(), parent, name, juce::Colours::orange, readOnly };
}

/** A small tree shaped like the server's: categories below one top-level node, key tags,
    the user's tags and a system branch. */
struct Tree
{
    // A default-constructed juce::Uuid is random, not null, so a field left unset in buildTree
    // would name a tag that is not in the tree.
    juce::Uuid sounds, instruments, synth, pad, bass, drums, kick;
    juce::Uuid genres, house, deep, deepHouse, deepHouseLoops, deepHouseClassics, housework;
    juce::Uuid format, oneShot, moods, dark, labels, someLabel;
    juce::Uuid user, mine, system, systemChild;
};
} // namespace

class TagManagerTest : public ::testing::Test
{
protected:
    // A second call destroys the previous manager, so references from earlier calls must not be
    // used afterwards.
    TagManager& makeManager (TagManager::Options options = {})
    {
        // The new manager is built before the assignment destroys the old one, so for a moment
        // both exist on the same cache file.
        manager = std::make_unique<TagManager> (
            api, cacheFile, [this] (const juce::String& m, const juce::Uuid& id) { logs.add (m, id); },
            std::move (options));
        // The constructor has already read the cache by now. The listener still hears of that
        // load, because the update is delivered later by the message loop.
        manager->addListener (&listener);
        return *manager;
    }

    // makeManager must have run first, as manager is null until then. Passing false announces no
    // update, which is why tests that need sort orders or hidden flags ask for them to be
    // recalculated.
    juce::Uuid add (const juce::String& name, const juce::Uuid& parent, bool readOnly = true)
    {
        const auto tag = makeTag (name, parent, readOnly);
        manager->addTagToMemoryCache (tag, false);
        return tag.uuid;
    }

    // For tags the manager recognises by their fixed id, such as the genres or user parent; with a
    // random id they would be ordinary tags.
    juce::Uuid addWithId (const juce::Uuid& id, const juce::String& name, const juce::Uuid& parent)
    {
        manager->addTagToMemoryCache ({ id, parent, name, juce::Colours::orange, true }, false);
        return id;
    }

    // Parents are added first because each child needs its parent's id. Other tests depend on the
    // exact shape: 24 tags in all, three directly below Instruments and five within two levels of
    // it. The Deep and House names are chosen for the matching and sorting tests.
    Tree buildTree()
    {
        Tree t;
        t.sounds = add ("Sounds", CommonTag::rootTagId);
        t.instruments = addWithId (CommonTag::instrumentsTag, "Instruments", t.sounds);
        t.synth = add ("Synth", t.instruments);
        t.pad = add ("Pad", t.synth);
        t.bass = add ("Bass", t.instruments);
        t.drums = add ("Drums", t.instruments);
        t.kick = add ("Kick", t.drums);
        t.genres = addWithId (CommonTag::genresTag, "Genres", t.sounds);
        t.house = add ("House", t.genres);
        t.deep = add ("Deep", t.genres);
        t.deepHouse = add ("Deep House", t.genres);
        t.deepHouseLoops = add ("Deep House Loops", t.genres);
        t.deepHouseClassics = add ("Deep House Classics", t.genres);
        t.housework = add ("Housework", t.genres);
        t.format = addWithId (CommonTag::formatTag, "Format", t.sounds);
        t.oneShot = add ("One Shot", t.format);
        t.moods = add ("Moods", t.sounds);
        t.dark = add ("Dark", t.moods);
        t.labels = addWithId (CommonTag::labelsTag, "Labels", t.sounds);
        t.someLabel = add ("Acme", t.labels);
        t.user = addWithId (CommonTag::userParentTag, "User", CommonTag::rootTagId);
        // The one tag in this tree that is not read-only.
        t.mine = add ("Mine", t.user, false);
        t.system = addWithId (CommonTag::systemParentTag, "System", CommonTag::rootTagId);
        t.systemChild = add ("Internal", t.system);
        return t;
    }

    // count is the running total since the fixture was created, not the number of updates from now
    // on, so a second update is awaited with 2. Gives false if the total is not reached within
    // five seconds.
    bool waitForUpdates (int count) const
    {
        return svtest::pumpMessagesUntil ([&] { return listener.calls >= count; }, 5000);
    }

    // Members are destroyed in reverse order, so the manager goes first, while the listener, log
    // recorder, client and cache file it uses still exist. Keep manager last.
    svtest::TemporaryFolder folder;
    juce::File cacheFile = folder.getChildFile ("tags.cache");
    FakeTagManagerApi api;
    LogRecorder logs;
    CountingListener listener;
    std::unique_ptr<TagManager> manager;
};

//==============================================================================
TEST_F (TagManagerTest, missingIdsGivePlaceholdersAndAreLoggedOnce)
{
    auto& tags = makeManager();
    const juce::Uuid unknown ("0b7e3f9a-1c2d-4e5f-8a9b-0c1d2e3f4a5b");

    // The placeholder carries the requested id, and its name ends in that id's first eight digits.
    const auto invalid = tags.getTagWithId (unknown);
    EXPECT_EQ (invalid.name, "INVALID 0b7e3f9a");
    EXPECT_EQ (invalid.uuid, unknown);
    EXPECT_EQ (invalid.parentId, CommonTag::rootTagId);
    EXPECT_TRUE (invalid.readOnly);
    EXPECT_EQ (invalid.colour, juce::Colours::white);
    // The same unknown id is looked up again to show that it is not logged a second time. The null
    // id below is not logged at all.
    tags.getTagWithId (unknown);
    EXPECT_EQ (logs.count ("Tag not found"), 1);
    EXPECT_EQ (logs.entries.front().second, unknown);

    const auto null = tags.getTagWithId (juce::Uuid::null());
    EXPECT_EQ (null.name, "NULL");
    EXPECT_EQ (logs.count ("Tag not found"), 1);
}

TEST_F (TagManagerTest, categoriesAreTheBranchBelowTheTopLevelTag)
{
    auto& tags = makeManager();
    const auto t = buildTree();

    // Sounds is itself top-level and has no category, while Genres is its own. The user branch
    // reports the fixed label User Tags although its tag is named User. The root and invalid ids
    // have no tag in the tree and give an empty name.
    const std::pair<juce::Uuid, const char*> cases[] = {
        { t.sounds, "" },       { t.genres, "Genres" },         { t.house, "Genres" },
        { t.pad, "Instruments" }, { t.mine, "User Tags" },      { t.user, "User Tags" },
        { CommonTag::rootTagId, "" }, { CommonTag::invalidTagId, "" },
    };
    for (const auto& [id, name] : cases)
        EXPECT_EQ (tags.getCategoryName (id), name) << tags.getTagWithId (id).name;

    EXPECT_EQ (tags.getCategoryUuid (t.pad), t.instruments);
    EXPECT_EQ (tags.getCategoryUuid (t.mine), CommonTag::userParentTag);
    EXPECT_TRUE (tags.getCategoryUuid (t.sounds).isNull());

    // The chain starts with the tag itself and ends at the topmost tag; the root id is not part of
    // it.
    const std::vector<juce::Uuid> chain { t.pad, t.synth, t.instruments, t.sounds };
    EXPECT_EQ (tags.getAllParentsFor (t.pad), chain);
    EXPECT_TRUE (tags.getAllParentsFor (CommonTag::rootTagId).empty());
}

TEST_F (TagManagerTest, treeQueriesFollowParentsAndChildren)
{
    auto& tags = makeManager();
    const auto t = buildTree();

    // Depth counts levels: 0 gives nothing, 1 gives Synth, Bass and Drums, and 2 adds Pad and
    // Kick, which makes five.
    EXPECT_TRUE (tags.getTagIdsWithParentRecursively (t.instruments, 0).empty());
    const auto depth1 = tags.getTagIdsWithParentRecursively (t.instruments, 1);
    EXPECT_EQ (depth1.size(), 3u);
    const auto depth2 = tags.getTagIdsWithParentRecursively (t.instruments, 2);
    ASSERT_EQ (depth2.size(), 5u);
    EXPECT_TRUE (std::equal (depth1.begin(), depth1.end(), depth2.begin())) << "children come first";

    EXPECT_TRUE (tags.hasParent (t.kick, t.sounds));
    // A tag counts as its own parent here, and the root id counts as an ancestor although no tag
    // is stored for it.
    EXPECT_TRUE (tags.hasParent (t.kick, t.kick));
    EXPECT_TRUE (tags.hasParent (t.kick, CommonTag::rootTagId));
    EXPECT_FALSE (tags.hasParent (t.kick, t.genres));
    EXPECT_TRUE (tags.hasChildren (t.drums));
    EXPECT_FALSE (tags.hasChildren (t.bass));
    EXPECT_EQ (tags.getParent (t.kick), t.drums);
    EXPECT_TRUE (tags.getParent (juce::Uuid()).isNull());

    EXPECT_TRUE (tags.tagHasParentWithName (t.pad, "Instruments"));
    // This lookup is case-sensitive, whereas the searches by name below ignore case.
    EXPECT_FALSE (tags.tagHasParentWithName (t.pad, "instruments"));
    EXPECT_EQ (tags.getTagIdByName ("HOUSE"), t.house);
    // The two searches report failure differently: getTagIdByName gives invalidTagId,
    // findTagByName the null id.
    EXPECT_EQ (tags.getTagIdByName ("Polka"), CommonTag::invalidTagId);
    EXPECT_EQ (tags.findTagByName ("house", t.genres, false), t.house);
    // A null parent stands for the top level, so Sounds is found there but House, two levels
    // further down, is not. The last argument extends a search to deeper levels.
    EXPECT_EQ (tags.findTagByName ("sounds", juce::Uuid::null(), false), t.sounds);
    EXPECT_TRUE (tags.findTagByName ("house", juce::Uuid::null(), false).isNull());
    EXPECT_EQ (tags.findTagByName ("PAD", t.instruments, true), t.pad);
    EXPECT_TRUE (tags.findTagByName ("pad", t.instruments, false).isNull());
    // The second argument is the tag allowed to have the name, so House does not clash with itself
    // but Deep could not take its name.
    EXPECT_TRUE (tags.isUniqueTagName ("house", t.house));
    EXPECT_FALSE (tags.isUniqueTagName ("house", t.deep));
    EXPECT_EQ (tags.getAllUserTags(), std::vector<juce::Uuid> { t.mine });
    EXPECT_EQ (tags.getAllTags().size(), 24u);

    // The system parent is left out of the union of chains, which is in uuid order.
    const auto withParents = tags.getTagsWithParentsAdded ({ t.mine, t.systemChild, t.mine });
    // The three are Mine, User and Internal: the repeated Mine collapses and System is left out.
    EXPECT_EQ (withParents.size(), 3u);
    EXPECT_TRUE (std::is_sorted (withParents.begin(), withParents.end()));
    EXPECT_TRUE (contains (withParents, t.user));
    EXPECT_FALSE (contains (withParents, t.system));
}

TEST_F (TagManagerTest, deletingATagLeavesItsChildrenTheirParentEntries)
{
    auto& tags = makeManager();
    const auto t = buildTree();

    // Removes Drums and its place in the child list of Instruments. Kick is not given a new
    // parent, so queries about the deleted id still answer from the remaining entries.
    tags.deleteTagFromMemoryCache (tags.getTagWithId (t.drums));
    EXPECT_FALSE (tags.isTagUuidValid (t.drums));
    EXPECT_EQ (tags.getParent (t.kick), t.drums);
    EXPECT_TRUE (tags.hasChildren (t.drums));
    EXPECT_FALSE (contains (tags.getTagIdsWithParent (t.instruments), t.drums));

    // Moving a tag to another parent moves it between the child lists.
    auto pad = tags.getTagWithId (t.pad);
    // Adding a tag whose uuid is already known replaces it, which makes this a move. Pad was
    // Synth's sole child, so Synth ends up childless.
    pad.parentId = t.genres;
    tags.addTagToMemoryCache (pad, false);
    EXPECT_FALSE (tags.hasChildren (t.synth));
    EXPECT_TRUE (contains (tags.getTagIdsWithParent (t.genres), t.pad));
}

TEST_F (TagManagerTest, longChainsStopAt255AndCyclesTerminate)
{
    auto& tags = makeManager();

    std::vector<juce::Uuid> chain { add ("Level 0", CommonTag::rootTagId) };
    for (int i = 1; i < 300; ++i)
        chain.push_back (add ("Level " + juce::String (i), chain.back()));

    // The chain has 300 tags, so 255 is the cut-off and not its natural end. hasParent reaches
    // further: Level 0 lies 299 steps above the last tag.
    EXPECT_EQ (tags.getAllParentsFor (chain.back()).size(), 255u);
    EXPECT_TRUE (tags.hasParent (chain.back(), chain.front()));

    // Two tags that name each other as parent, and one that is its own parent.
    const juce::Uuid a, b, self;
    // B is named as a parent before it has been added; the order of adding does not matter to the
    // tree.
    addWithId (a, "A", b);
    addWithId (b, "B", a);
    addWithId (self, "Self", self);

    for (const auto& id : { a, self })
    {
        EXPECT_FALSE (tags.hasParent (id, chain.front()));
        // A cycle never reaches the root, so the walk goes round until it hits the same limit of
        // 255 entries.
        EXPECT_EQ (tags.getAllParentsFor (id).size(), 255u);
        EXPECT_FALSE (tags.tagHasParentWithName (id, "Nowhere"));
        EXPECT_LE (tags.getTagIdsWithParentRecursively (id, 10).size(), 1024u);
        // The results of these two calls do not matter; the point is that they return.
        tags.getCategoryName (id);
        tags.tagSortPredicateSlow (id, chain.back());
    }

    // Whole-tree passes must also end when the tree holds cycles, so reaching the end of the test
    // is the check.
    tags.setCalculateSortOrders (true);
    tags.recalculateSortOrder();
    tags.updateHiddenFlags();
}

TEST_F (TagManagerTest, matchingTakesPrefixesAndWholeWords)
{
    auto& tags = makeManager();
    const auto t = buildTree();

    // Turns the matches into sorted names, so the expectations do not depend on the order in which
    // ids are returned.
    const auto names = [&] (const juce::String& text)
    {
        juce::StringArray result;
        for (const auto& id : tags.getTagsMatching (text))
            result.add (tags.getTagWithId (id).name);
        result.sort (false);
        return result.joinIntoString ("|");
    };

    // Deep House Loops begins with the text, while Deep, Deep House and House occur in it as whole
    // words. Deep House Classics does neither.
    EXPECT_EQ (names ("deep house loop"), "Deep|Deep House|Deep House Loops|House");
    // Here House drops out, because ho is not the whole word, but the three names that begin with
    // deep ho qualify.
    EXPECT_EQ (names ("deep ho"), "Deep|Deep House|Deep House Classics|Deep House Loops");
    // Case is ignored and the full stop ends the word. Housework does not match, as it does not
    // begin with the text including the full stop.
    EXPECT_EQ (names ("HOUSE."), "House");
    EXPECT_EQ (tags.getTagsMatching ("").size(), tags.getAllTags().size());
}

TEST_F (TagManagerTest, sortOrdersStayAsLoadedUnlessSwitchedOn)
{
    auto& tags = makeManager();
    auto tag = makeTag ("Loaded", CommonTag::rootTagId);
    tag.sortOrder = 42;
    tag.gridSortOrder = 7;
    // Passing true requests an update, the step in which renumbering would take place. Waiting for
    // it ensures that the values are read afterwards.
    tags.addTagToMemoryCache (tag, true);
    ASSERT_TRUE (waitForUpdates (1));

    EXPECT_EQ (tags.getTagWithId (tag.uuid).sortOrder, 42);
    EXPECT_EQ (tags.getTagWithId (tag.uuid).gridSortOrder, 7);
}

TEST_F (TagManagerTest, alphaOrderRanksCategoriesThenNames)
{
    auto& tags = makeManager();
    const auto t = buildTree();
    // buildTree announced no update, so the order is calculated here directly and can be read
    // without pumping messages.
    tags.setCalculateSortOrders (true);
    tags.recalculateSortOrder();

    const auto order = [&] (const juce::Uuid& id) { return tags.getTagWithId (id).sortOrder; };

    // The category outranks the name: Synth precedes Deep although S sorts after D, because
    // Instruments ranks before Genres and Genres before Format.
    for (const auto& genre : { t.house, t.deep, t.housework })
    {
        EXPECT_LT (order (t.synth), order (genre));
        EXPECT_LT (order (genre), order (t.oneShot));
    }
    // Labels has a rank of its own, whereas Moods and the user branch do not and follow it.
    EXPECT_LT (order (t.someLabel), order (t.dark)) << "unlisted categories come last";
    EXPECT_LT (order (t.someLabel), order (t.mine));
    // A name that is the beginning of another comes first.
    EXPECT_LT (order (t.deep), order (t.deepHouse));
    EXPECT_LT (order (t.deepHouseLoops), order (t.house));

    // The input is deliberately out of order; the result follows the category ranks Instruments,
    // Genres, Format and then the unlisted Moods.
    auto ids = std::vector<juce::Uuid> { t.dark, t.house, t.synth, t.oneShot };
    tags.sortTagUuidVector (ids);
    EXPECT_EQ (ids, (std::vector<juce::Uuid> { t.synth, t.house, t.oneShot, t.dark }));
}

TEST_F (TagManagerTest, gridOrderPutsAncestorsFirstAndTheUserBranchLast)
{
    auto& tags = makeManager();
    const auto t = buildTree();
    tags.setCalculateSortOrders (true);
    tags.recalculateSortOrder();

    const auto grid = [&] (const juce::Uuid& id) { return tags.getTagWithId (id).gridSortOrder; };

    // getAllParentsFor includes the tag itself, so that entry is let through; each real ancestor
    // must have a strictly smaller number.
    for (const auto& id : tags.getAllTags())
        for (const auto& ancestor : tags.getAllParentsFor (id))
            EXPECT_TRUE (ancestor == id || grid (ancestor) < grid (id)) << tags.getTagWithId (id).name;

    // Under the instruments tag childless siblings come first, then by name.
    EXPECT_LT (grid (t.bass), grid (t.drums));
    // Both have children, so the name decides between them.
    EXPECT_LT (grid (t.drums), grid (t.synth));
    // Elsewhere by upper-case name, the user-tag branch after its siblings.
    EXPECT_LT (grid (t.house), grid (t.dark));
    // A branch is numbered as a whole before the next one starts, so Internal, inside System,
    // still precedes User.
    EXPECT_LT (grid (t.sounds), grid (t.system));
    EXPECT_LT (grid (t.systemChild), grid (t.user));
    EXPECT_TRUE (tags.tagSortPredicateSlow (t.house, t.mine));
    EXPECT_FALSE (tags.tagSortPredicateSlow (t.mine, t.house));
    // As a strict ordering the predicate must be false for one direction of each pair; an ancestor
    // precedes its descendant.
    EXPECT_FALSE (tags.tagSortPredicateSlow (t.house, t.genres));
    EXPECT_TRUE (tags.tagSortPredicateSlow (t.genres, t.house));
}

TEST_F (TagManagerTest, hiddenAndRhythmSubtreesAndTheTonalTagAreHidden)
{
    auto& tags = makeManager();
    const auto t = buildTree();
    addWithId (CommonTag::hiddenTag, "Hidden", t.sounds);
    const auto hiddenChild = add ("Secret", CommonTag::hiddenTag);
    addWithId (CommonTag::rhythmTag, "Rhythm", t.sounds);
    // The inner call runs first and adds Feel, so Straight lies two levels below Rhythm and shows
    // that hiding reaches past direct children.
    const auto rhythmGrandchild = add ("Straight", add ("Feel", CommonTag::rhythmTag));
    // This tag is hidden by its own id: its parent Sounds stays visible, and so do the other
    // branches there.
    const juce::Uuid tonal ("5dcb4009-f101-46d9-8da8-f0f96e2c386d");
    addWithId (tonal, "Tonal", t.sounds);

    tags.updateHiddenFlags();

    for (const auto& id : { CommonTag::hiddenTag, hiddenChild, CommonTag::rhythmTag, rhythmGrandchild, tonal })
        EXPECT_TRUE (tags.getTagWithId (id).hidden) << tags.getTagWithId (id).name;
    // Guards against hiding too much, above all Sounds, which holds the hidden branches.
    for (const auto& id : { t.sounds, t.house, t.pad, t.mine })
        EXPECT_FALSE (tags.getTagWithId (id).hidden) << tags.getTagWithId (id).name;
}

TEST_F (TagManagerTest, keyConverterMapsKeyTagNamesToNotes)
{
    auto& tags = makeManager();
    addWithId (CommonTag::keyTagId, "Key", CommonTag::rootTagId);
    // C# and Db share pitch 1, and Cb wraps round below C to 11. Minor sits under the key tag but
    // names no note, and the last tag has a note's name but the wrong parent, so both give -1.
    const auto cSharp = add ("C#", CommonTag::keyTagId);
    const auto dFlat = add ("Db", CommonTag::keyTagId);
    const auto cFlat = add ("Cb", CommonTag::keyTagId);
    const auto minorNamed = add ("Minor", CommonTag::keyTagId);
    const auto notAKey = add ("C", CommonTag::rootTagId);

    svsdk::TagToKeyConverter converter (tags);
    const auto check = [&]
    {
        EXPECT_EQ (converter.getRootNoteFor (cSharp).get(), 1);
        EXPECT_EQ (converter.getRootNoteFor (dFlat).get(), 1);
        EXPECT_EQ (converter.getRootNoteFor (cFlat).get(), 11);
        EXPECT_EQ (converter.getRootNoteFor (minorNamed).get(), -1);
        EXPECT_EQ (converter.getRootNoteFor (notAKey).get(), -1);
        // The first usable tag in the list decides: C is outside the key branch and the major tag
        // is no note, so Cb gives 11 before C# is considered.
        EXPECT_EQ (converter.getRootNoteFor ({ notAKey, CommonTag::majorTag, cFlat, cSharp }).get(), 11);
        EXPECT_EQ (converter.getRootNoteFor (std::vector<juce::Uuid>()).get(), -1);
        EXPECT_EQ (converter.getModeFor ({ cSharp, CommonTag::minorTag }).get(), svsdk::MusicalMode::minor);
        // Without a major or minor tag in the list the mode is none.
        EXPECT_EQ (converter.getModeFor ({ cSharp, notAKey }).get(), svsdk::MusicalMode::none);
        EXPECT_EQ (converter.getModeFor (CommonTag::majorTag).get(), svsdk::MusicalMode::major);
        EXPECT_EQ (converter.getTagFor (svsdk::MusicalNote (11)), cFlat);
    };
    check();
    // Two tags stand for note 1, so the test does not fix which one is returned, just that a
    // refresh does not change the choice.
    const auto firstForOne = converter.getTagFor (svsdk::MusicalNote (1));
    converter.refresh();
    check();
    EXPECT_EQ (converter.getTagFor (svsdk::MusicalNote (1)), firstForOne);

    // For a note without a tag the result is an id that is not null yet not in the tree. Callers
    // must test it with isTagUuidValid; isNull would not catch it.
    const auto noTag = converter.getTagFor (svsdk::MusicalNote (2));
    EXPECT_FALSE (noTag.isNull());
    EXPECT_FALSE (tags.isTagUuidValid (noTag));

    // The manager's own converter follows the tree after each update.
    EXPECT_EQ (tags.getRootNoteForTag (cSharp).get(), -1);
    // Adding the unchanged tag again with true is enough to trigger the update that refreshes the
    // converter.
    tags.addTagToMemoryCache (tags.getTagWithId (cSharp), true);
    ASSERT_TRUE (waitForUpdates (1));
    EXPECT_EQ (tags.getRootNoteForTag (cSharp).get(), 1);
    EXPECT_EQ (tags.getMusicalNoteForTags ({ cFlat }).get(), 11);
    EXPECT_EQ (tags.getMusicalModeForTags ({ CommonTag::minorTag }).get(), svsdk::MusicalMode::minor);
    EXPECT_EQ (tags.getTagForMusicalNote (svsdk::MusicalNote (11)), cFlat);
}

TEST_F (TagManagerTest, updateTagNotifiesAtOnceOnTheCallingThread)
{
    auto& tags = makeManager();
    const auto id = add ("Kick", CommonTag::rootTagId);

    // The listener reads the tree it is told about.
    struct ReadingListener : TagManager::Listener
    {
        ReadingListener (TagManager& m, const juce::Uuid& t) : manager (m), tag (t) {}
        // Calls back into the manager during the notification, which would deadlock if the manager
        // held a non-recursive lock while notifying.
        void tagManagerTagsUpdated() override { seenName = manager.getTagWithId (tag).name; }
        TagManager& manager;
        juce::Uuid tag;
        juce::String seenName;
    } reader (tags, id);
    tags.addListener (&reader);

    auto renamed = tags.getTagWithId (id);
    renamed.name = "Kick Drum";
    tags.updateTag (renamed);
    // reader is a local and the manager outlives it, so it must be taken off the list before the
    // test returns.
    tags.removeListener (&reader);

    // No messages were pumped, so this one call must have come from inside updateTag. Nothing is
    // written to disk on this path either.
    EXPECT_EQ (listener.calls, 1);
    EXPECT_EQ (reader.seenName, "Kick Drum");
    EXPECT_FALSE (cacheFile.exists());
}

TEST_F (TagManagerTest, queriesFromManyThreadsWhileTheTreeChanges)
{
    auto& tags = makeManager();
    const auto t = buildTree();
    // Built before the readers start and with the original ids, names and parents, so House keeps
    // its ancestry even when the download replaces the whole tree.
    const auto document = svsdktest::makeTagDocument ({ tags.getTagWithId (t.sounds), tags.getTagWithId (t.genres),
                                                        tags.getTagWithId (t.house) });

    std::atomic<bool> stop { false };
    // The readers just count mismatches; the check itself is made on the test's thread once they
    // have been joined.
    std::atomic<int> wrongAnswers { 0 };
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r)
    {
        readers.emplace_back ([&]
        {
            while (! stop)
            {
                // House survives every change below, with the same name and ancestors.
                if (tags.getTagWithId (t.house).name != "House" || ! tags.hasParent (t.house, t.sounds)
                    || tags.getCategoryName (t.house) != "Genres")
                    ++wrongAnswers;
                // Results are ignored here, since Pad is deleted while the readers run; the calls
                // are there to walk the tree during changes.
                tags.getTagsMatching ("deep house");
                tags.tagSortPredicateSlow (t.house, t.pad);
            }
        });
    }

    tags.setCalculateSortOrders (true);
    for (int round = 0; round < 20; ++round)
    {
        tags.addTagToMemoryCache (makeTag ("Extra " + juce::String (round), t.genres), true);
        // From the second round on Pad is gone and the lookup returns a placeholder with its id,
        // so this also covers deleting an absent tag.
        tags.deleteTagFromMemoryCache (tags.getTagWithId (t.pad));
        // Lets the pending update run, so that the orders are recalculated while the readers are
        // active.
        svtest::pumpMessagesFor (1);
    }
    // The tree has far more than three tags by now, so a size of exactly three shows that the
    // download has replaced it.
    api.queue ({ { 0, document } });
    tags.startServerSync();
    const auto downloaded = svtest::pumpMessagesUntil ([&] { return tags.getAllTags().size() == 3u; }, 5000);

    // Stop and join before any check is made: leaving the test with a joinable thread would call
    // std::terminate.
    stop = true;
    for (auto& reader : readers)
        reader.join();

    EXPECT_TRUE (downloaded);
    EXPECT_EQ (wrongAnswers, 0);
}

TEST_F (TagManagerTest, validateReportsMissingCacheOrphansBlankAndDuplicateNames)
{
    auto& tags = makeManager();
    // Each tag but the first adds one problem: KICK repeats Kick when case is ignored, the third
    // name is blank, and Lost hangs under an id that is not in the tree. Nothing has been saved,
    // so the absent cache file is the fourth.
    add ("Kick", CommonTag::rootTagId);
    add ("KICK", CommonTag::rootTagId);
    add ("   ", CommonTag::rootTagId);
    add ("Lost", juce::Uuid());

    const auto problems = tags.validate();
    EXPECT_EQ (problems[0], "tag cache file missing: " + cacheFile.getFullPathName());
    EXPECT_EQ (problems.size(), 4);
    EXPECT_TRUE (problems.contains ("warning: duplicate name KICK"));
    EXPECT_EQ (std::count_if (problems.begin(), problems.end(), [] (auto& p) { return p.startsWith ("tag orphan found: <SvTag"); }), 1);
    EXPECT_EQ (std::count_if (problems.begin(), problems.end(), [] (auto& p) { return p.startsWith ("tag missing name: <SvTag"); }), 1);
}

TEST_F (TagManagerTest, logArrayGroupsTagNamesByCategory)
{
    auto& tags = makeManager();
    const auto t = buildTree();

    // Keys end in the lower-case category name and values are upper-case names in the order given,
    // so House stays ahead of Deep. Sounds has no category, which leaves the bare prefix as its
    // key.
    const auto log = TagManager::getLogArrayForTags ({ t.house, t.pad, t.deep, t.mine, t.sounds }, tags);

    EXPECT_EQ (log.size(), 4);
    EXPECT_EQ (log["selected_tags_genres"], "HOUSE,DEEP");
    // Key lookup ignores case.
    EXPECT_EQ (log["SELECTED_TAGS_INSTRUMENTS"], "PAD");
    EXPECT_EQ (log["selected_tags_user tags"], "MINE");
    EXPECT_EQ (log["selected_tags_"], "SOUNDS");
}

//==============================================================================
TEST_F (TagManagerTest, cacheRoundTripKeepsEveryFieldButHidden)
{
    auto& tags = makeManager();
    const auto t = buildTree();
    // Non-ASCII letters, an ampersand and quotes test encoding and escaping; the translucent
    // colour and the two orders would show any value replaced by a default.
    auto special = makeTag (juce::String::fromUTF8 ("Ünïcode & \"quotes\""), t.genres, false);
    special.colour = juce::Colour (0x40123456);
    special.sortOrder = 12;
    special.gridSortOrder = 99;
    special.hidden = true;
    tags.addTagToMemoryCache (special, false);
    tags.saveDiskCache();

    const auto text = cacheFile.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.contains ("\r\n"));
    // With the pairs removed, a newline that is left over would be a line ending without its
    // carriage return.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n"));

    FakeTagManagerApi otherApi;
    // The constructor loads the cache itself, so the manager is ready with no further call and no
    // pumping.
    TagManager loaded (otherApi, cacheFile, {});
    EXPECT_TRUE (loaded.isReady());
    EXPECT_EQ (loaded.getAllTags().size(), tags.getAllTags().size());

    for (const auto& id : tags.getAllTags())
    {
        const auto before = tags.getTagWithId (id);
        const auto after = loaded.getTagWithId (id);
        EXPECT_EQ (after.parentId, before.parentId);
        EXPECT_EQ (after.name, before.name);
        EXPECT_EQ (after.readOnly, before.readOnly);
        EXPECT_EQ (after.colour, before.colour);
        EXPECT_EQ (after.sortOrder, before.sortOrder);
        EXPECT_EQ (after.gridSortOrder, before.gridSortOrder);
        EXPECT_FALSE (after.hidden);
    }
}

TEST_F (TagManagerTest, unreadableCacheGivesAnEmptyTree)
{
    // Covers an empty file, text that is not XML, well-formed XML without tags and a document cut
    // off in the middle. Each must give a manager without tags.
    for (const auto* content : { "", "not xml <<<", "<cache/>", "<cache><SvTag" })
    {
        cacheFile.replaceWithText (content);
        auto& tags = makeManager();
        EXPECT_FALSE (tags.isReady()) << content;
        EXPECT_FALSE (tags.loadDiskCache()) << content;
    }

    cacheFile.deleteFile();
    EXPECT_FALSE (makeManager().loadDiskCache());
}

TEST_F (TagManagerTest, loadingTheCacheNotifiesAndRewritesIt)
{
    {
        // Leaving this block ends the reference, not the manager, which lives in the fixture until
        // makeManager replaces it below.
        auto& tags = makeManager();
        buildTree();
        tags.saveDiskCache();
    }
    // Plain newlines mark the file: the carriage returns can reappear only if the manager writes
    // it again.
    cacheFile.replaceWithText (cacheFile.loadFileAsString().replace ("\r\n", "\n"));

    auto& tags = makeManager();
    EXPECT_TRUE (tags.isReady());
    ASSERT_TRUE (waitForUpdates (1));
    EXPECT_TRUE (cacheFile.loadFileAsString().contains ("\r\n"));
}

TEST_F (TagManagerTest, cacheWriteFailureIsLoggedAndKeepsTheTree)
{
    const auto blocker = folder.getChildFile ("not-a-folder");
    // A regular file stands where the cache's folder would have to be, so neither the folder nor
    // the cache can be created.
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    // Must be changed before makeManager, which hands the path to the constructor.
    cacheFile = blocker.getChildFile ("tags.cache");

    auto& tags = makeManager();
    const auto id = add ("Kick", CommonTag::rootTagId);
    tags.saveDiskCache();

    EXPECT_EQ (logs.count ("Could not save tag cache"), 1);
    // The failure concerns no particular tag, so the logged id is null.
    EXPECT_TRUE (logs.entries.back().second.isNull());
    EXPECT_TRUE (tags.isTagUuidValid (id));
}

TEST_F (TagManagerTest, emptyCachePathDisablesSaving)
{
    // A default juce::File has an empty path; saving then does nothing and, unlike a failed write,
    // logs nothing.
    cacheFile = juce::File();
    auto& tags = makeManager();
    add ("Kick", CommonTag::rootTagId);
    tags.saveDiskCache();
    EXPECT_EQ (logs.entries.size(), 0u);
}

//==============================================================================
TEST_F (TagManagerTest, downloadRetriesOnlyFailuresWorthRetrying)
{
    const auto document = svsdktest::makeTagDocument ({ makeTag ("Kick", CommonTag::rootTagId) });

    // Result 2 ends the download at once, while 1 and 3 are retried up to three attempts. Each
    // retryable failure, the last included, is followed by a wait of 1500 ms times the attempt
    // number: 1500, 3000, 4500. In the third case the good fourth answer is therefore never
    // fetched. A document that comes with a failing result is not used.
    const struct
    {
        std::vector<FakeTagManagerApi::Answer> answers;
        int attempts;
        std::vector<int> waits;
        bool ready;
    } cases[] = {
        { { { 2, {} } }, 1, {}, false },
        { { { 1, {} }, { 1, {} }, { 1, {} } }, 3, { 1500, 3000, 4500 }, false },
        { { { 3, {} }, { 3, {} }, { 3, {} }, { 0, document } }, 3, { 1500, 3000, 4500 }, false },
        { { { 1, document }, { 0, document } }, 2, { 1500 }, true },
        { { { 0, {} }, { 2, document } }, 2, { 1500 }, false }, // success without a document is a failure
    };

    for (const auto& c : cases)
    {
        FakeTagManagerApi caseApi;
        caseApi.queue (c.answers);
        std::mutex waitsMutex;
        std::vector<int> waits;
        TagManager::Options options;
        // Takes the place of the real pause, so the cases finish quickly. It is called on the
        // download thread, hence the lock.
        options.retryWait = [&] (int ms)
        {
            const std::lock_guard<std::mutex> lock (waitsMutex);
            waits.push_back (ms);
        };

        CountingListener caseListener;
        // Declared after the client, the waits and the listener, so it is destroyed before them if
        // an assertion leaves the loop early.
        TagManager tags (caseApi, {}, {}, options);
        tags.addListener (&caseListener);
        tags.startServerSync();

        // Listeners are told when a download has failed too, so this wait serves the failing cases
        // as well.
        ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return caseListener.calls >= 1; }, 5000));
        // Once the thread has ended, waits can be read without the lock.
        ASSERT_TRUE (tags.waitForThreadToExit (5000));
        EXPECT_EQ (caseApi.getCalls(), c.attempts);
        EXPECT_EQ (waits, c.waits);
        EXPECT_EQ (tags.isReady(), c.ready) << "attempts " << c.attempts;
        tags.removeListener (&caseListener);
    }
}

TEST_F (TagManagerTest, successfulDownloadReplacesTheTreeAndSavesIt)
{
    auto& tags = makeManager();
    // Old is in memory and in the cache, so the checks below show that the download replaces both
    // rather than merging.
    const auto old = add ("Old", CommonTag::rootTagId);
    tags.saveDiskCache();

    const auto category = makeTag ("Genres", CommonTag::rootTagId);
    const auto house = makeTag ("House", category.uuid, false);
    // A tag with an empty name is not valid and is dropped, so two of the three remain.
    const auto invalid = makeTag ("", category.uuid);
    api.queue ({ { 0, svsdktest::makeTagDocument ({ category, house, invalid }) } });
    tags.startServerSync();

    ASSERT_TRUE (waitForUpdates (1));
    EXPECT_FALSE (tags.isTagUuidValid (old));
    EXPECT_FALSE (tags.isTagUuidValid (invalid.uuid));
    EXPECT_EQ (tags.getAllTags().size(), 2u);
    EXPECT_EQ (tags.getParent (house.uuid), category.uuid);
    EXPECT_FALSE (tags.getTagWithId (house.uuid).readOnly);

    FakeTagManagerApi otherApi;
    // A fresh manager on the same path shows what was actually written.
    EXPECT_EQ (TagManager (otherApi, cacheFile, {}).getAllTags().size(), 2u);

    // The thread can run again for a second download.
    ASSERT_TRUE (tags.waitForThreadToExit (5000));
    api.queue ({ { 0, svsdktest::makeTagDocument ({ category }) } });
    tags.startServerSync();
    ASSERT_TRUE (waitForUpdates (2));
    EXPECT_EQ (tags.getAllTags().size(), 1u);
}

TEST_F (TagManagerTest, downloadWithoutValidTagsKeepsTheTreeAndCache)
{
    auto& tags = makeManager();
    const auto t = buildTree();
    const auto treeSize = tags.getAllTags().size();
    tags.saveDiskCache();
    const auto cachedText = cacheFile.loadFileAsString();

    // The first document has no tags at all; the second has one without a uuid and one without a
    // name.
    for (const auto* document : { "<tags/>", "<tags><tag><name>No id</name></tag><tag><uuid>1</uuid></tag></tags>" })
    {
        // A refused document still leads to an update, so the wait builds on the total reached so
        // far.
        const auto updatesBefore = listener.calls.load();
        api.queue ({ { 0, document } });
        tags.startServerSync();

        ASSERT_TRUE (waitForUpdates (updatesBefore + 1));
        EXPECT_TRUE (tags.isReady());
        EXPECT_EQ (tags.getAllTags().size(), treeSize);
        EXPECT_TRUE (tags.isTagUuidValid (t.house));
        ASSERT_TRUE (tags.waitForThreadToExit (5000));
    }

    // One message for each refused document.
    EXPECT_EQ (logs.count ("holds no valid tags"), 2);
    FakeTagManagerApi otherApi;
    EXPECT_EQ (TagManager (otherApi, cacheFile, {}).getAllTags().size(), treeSize);
    // Comparing lengths shows that the cache still has its content without fixing the order of the
    // tags in it.
    EXPECT_EQ (cacheFile.loadFileAsString().length(), cachedText.length());
}

TEST_F (TagManagerTest, emptyDocumentOnAnEmptyTreeSucceeds)
{
    auto& tags = makeManager();
    // The same document is refused when there is a tree to lose. Here there is none, so it counts
    // as success and nothing is logged, though the manager is not ready without tags.
    api.queue ({ { 0, "<tags/>" } });
    tags.startServerSync();

    ASSERT_TRUE (waitForUpdates (1));
    EXPECT_FALSE (tags.isReady());
    EXPECT_EQ (logs.count ("holds no valid tags"), 0);
}

TEST_F (TagManagerTest, refreshSavesTheCacheOnlyForMoreThanTenTags)
{
    // Five lies below the limit and eleven is the first count above ten.
    for (const auto count : { 5, 11 })
    {
        // Removed first, so a file found later can only come from this round.
        cacheFile.deleteFile();
        std::vector<SvTag> downloaded;
        for (int i = 0; i < count; ++i)
            downloaded.push_back (makeTag ("Tag " + juce::String (i), CommonTag::rootTagId));
        api.queue ({ { 0, svsdktest::makeTagDocument (downloaded) } });

        auto& tags = makeManager();
        EXPECT_FALSE (tags.refreshTagsFromXml().wasOk()) << "no document yet";
        tags.startServerSync();
        // Blocks without pumping messages, which leaves the document downloaded but the update
        // still pending.
        ASSERT_TRUE (tags.waitForThreadToExit (5000));

        // The message loop has not run, so the update (which always saves) has not either.
        EXPECT_TRUE (tags.refreshTagsFromXml().wasOk());
        EXPECT_EQ (cacheFile.existsAsFile(), count > 10) << count;
        EXPECT_EQ ((int) tags.getAllTags().size(), count);
        // Ends this manager before the next round deletes the cache file and queues its answer.
        manager.reset();
    }
}

TEST_F (TagManagerTest, downloadWaitsUntilTheApiIsEnabled)
{
    // Must be off before the sync starts, or the thread could make its request at once.
    api.enabled = false;
    api.queue ({ { 0, svsdktest::makeTagDocument ({ makeTag ("Kick", CommonTag::rootTagId) }) } });
    auto& tags = makeManager();
    tags.startServerSync();

    svtest::pumpMessagesFor (300);
    EXPECT_EQ (api.getCalls(), 0);
    EXPECT_EQ (listener.calls, 0);

    // Nothing else wakes the thread; it notices the change by itself, and the time spent waiting
    // has not used up an attempt.
    api.enabled = true;
    ASSERT_TRUE (waitForUpdates (1));
    EXPECT_EQ (api.getCalls(), 1);
    EXPECT_TRUE (tags.isReady());
}

TEST_F (TagManagerTest, stopWhileWaitingForTheApiMakesNoRequest)
{
    api.enabled = false;
    makeManager().startServerSync();
    // Gives the thread time to start and reach its wait before it is told to stop.
    svtest::pumpMessagesFor (50);

    manager.reset();
    EXPECT_EQ (api.getCalls(), 0);
}

TEST_F (TagManagerTest, destructionCancelsABlockedTransferFirst)
{
    api.blockInTransfer = true;
    std::atomic<juce::Thread::ThreadID> cancelledThread { nullptr };
    std::atomic<int> stopFailures { 0 };
    TagManager::Options options;
    // Receives the id of the thread being stopped. Signalling the event makes the blocked call
    // return, as cancelling a real transfer would.
    options.threadStop.cancelTransfersForThread = [&] (juce::Thread::ThreadID id)
    {
        cancelledThread = id;
        api.transferReleased.signal();
    };
    options.threadStop.onStopFailure = [&] (const juce::String&) { ++stopFailures; };

    auto& tags = makeManager (options);
    tags.startServerSync();
    // The fake counts a call before it blocks, so a count of 1 means that the thread is in the
    // transfer or just about to wait. A signal sent in that gap is kept by the event and not lost.
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return api.getCalls() == 1; }, 5000));
    // Must be read now, since the manager no longer exists after the reset.
    const auto downloadThread = tags.getThreadId();

    // Done here and not left to the fixture, because the hooks capture locals that are gone once
    // the test body returns.
    manager.reset();
    EXPECT_EQ (cancelledThread.load(), downloadThread);
    EXPECT_EQ (stopFailures, 0);
    EXPECT_EQ (api.getCalls(), 1) << "no retry after the stop request";
}

TEST_F (TagManagerTest, threadThatWillNotStopGoesToTheFailureHook)
{
    api.blockInTransfer = true;
    juce::String failedThread;
    TagManager::Options options;
    // No cancel hook is set, so the transfer stays blocked and this short limit is sure to run out
    // first.
    options.threadStop.timeoutMs = 100;
    options.threadStop.onStopFailure = [&] (const juce::String& name)
    {
        failedThread = name;
        // Releases the thread from within the hook; otherwise it would stay in the fake's wait,
        // which lasts up to a minute.
        api.transferReleased.signal();
    };

    makeManager (options).startServerSync();
    ASSERT_TRUE (svtest::pumpMessagesUntil ([&] { return api.getCalls() == 1; }, 5000));

    manager.reset();
    // The hook is given the thread's name, which tells its owner which thread did not stop.
    EXPECT_EQ (failedThread, "sv download tags thread");
}
