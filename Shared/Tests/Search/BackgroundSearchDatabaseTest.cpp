/*
 * Runs real searches against a small SQLite sample library and checks what they find as well as
 * the SQL text, name pattern, log lines and listener calls they leave behind. A test builds a
 * search with makeSearch, lets run pump messages until it completes, and compares sorted names;
 * tests about order look at the delivered items directly. Searches depend on the library, the tag
 * tree and the app options, and the options outlive a test. The second fixture adds thousands of
 * files to check how results pass from a search to its listener.
 */
#include "Search/BackgroundSearchDatabase.h"

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "RecordingSearchListener.h"
#include "SearchTestLibrary.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
using HiddenLogic = BackgroundSearchDatabase::HiddenLogic;

using RecordingListener = svtest::RecordingSearchListener;

// The sort respects case, so capitals come first: "Snare Roll.WAV" lands before "fill 1.wav". An
// expected list has to be sorted the same way.
juce::StringArray sortedNames (const std::vector<CloudItem>& items)
{
    juce::StringArray names;
    for (const auto& item : items)
        names.add (item.getFileName());
    names.sort (false);
    return names;
}

class BackgroundSearchDatabaseTest : public ::testing::Test
{
protected:
    // The app options are shared by the whole process, so the prefilter that one test turns on is
    // reset here. TearDown also runs after a failed ASSERT has left the test body early.
    void TearDown() override { Sv::getAppOptions().setOption (Sv::optionPrefilterSearch, false); }

    // The requirements move into the search, which comes back unstarted and with no listener set
    // here. An empty folder list means no folder limit. The library and tags belong to world,
    // which outlives the searches local to a test.
    std::unique_ptr<BackgroundSearchDatabase> makeSearch (const juce::String& query,
                                                          std::vector<juce::Uuid> folders = {},
                                                          HiddenLogic hidden = HiddenLogic::excludeHidden,
                                                          bool randomOrder = false, bool includeFolders = false)
    {
        auto requirements = std::make_unique<SearchRequirements> (world.tags, nullptr);
        requirements->setQueryText (query);
        requirements->folders = std::move (folders);
        return std::make_unique<BackgroundSearchDatabase> (*world.library, std::move (requirements),
                                                           randomOrder, hidden, includeFolders);
    }

    /** Runs the search to its end; the names it delivered, sorted. */
    juce::StringArray run (BackgroundSearchDatabase& search, RecordingListener& listener)
    {
        listener.runToCompletion (search);
        return sortedNames (listener.taken);
    }

    // The listener lives only for this call, so a search that is used again afterwards needs its
    // listener set anew, as runToCompletion does.
    juce::StringArray run (BackgroundSearchDatabase& search)
    {
        RecordingListener listener;
        return run (search, listener);
    }

    // Counts over everything logged since the fixture was built, not just the latest search.
    int logLinesWith (const juce::String& text) const { return world.fixture.logLinesWith (text).size(); }

    /** Adds folders (and one file in the deepest) as a chain below the root; the chain's
        folder uuids, top first. */
    std::vector<juce::Uuid> addFolderChain (int depth, const juce::String& fileName)
    {
        std::vector<juce::Uuid> chain;
        // One transaction covers the whole chain, so a thousand inserts are not committed one by
        // one.
        SqlScopedTransaction transaction (world.library->getDatabase());
        auto parent = LocalSampleDatabase::rootDirUuid;
        for (int i = 0; i < depth; ++i)
        {
            // A default-made juce::Uuid is random, not null, so this alone gives the level its id.
            // The insert stores it and the next level uses it as parent: with depth 3, level 0
            // holds level 1, which holds level 2, and the file lies in level 2.
            chain.emplace_back();
            world.library->insertItem ("level " + juce::String (i), 0, parent, chain.back(), true, 0x1);
            parent = chain.back();
        }
        world.library->insertItem (fileName, 0, parent, juce::Uuid(), false, 0x201);
        return chain;
    }

    // Random ids that match no folder in the library. They raise the number of selected folders
    // without adding a match.
    static std::vector<juce::Uuid> unknownFolders (int count)
    {
        std::vector<juce::Uuid> folders ((size_t) count);
        for (auto& folder : folders)
            folder = juce::Uuid();
        return folders;
    }

    svtest::SearchTestLibrary world;
};
} // namespace

TEST_F (BackgroundSearchDatabaseTest, selectedFoldersShapeTheStatementByTheirCount)
{
    struct Case
    {
        int folders;
        bool prefix;
        int valuesGroups;
        const char* report;
    };
    // One VALUES group takes up to 400 ids, so 401 need two groups and 899 need three (400 + 400 +
    // 99). At 900 the recursive prefix disappears and the other way of limiting takes over.
    const std::vector<Case> cases{
        {0, false, 0, nullptr},
        {400, true, 1, nullptr},
        {401, true, 2, "Using new folder limiting search, user selected folder count: 401"},
        {899, true, 3, "Using new folder limiting search, user selected folder count: 899"},
        {900, false, 0, "Using old folder limiting search, user selected folder count: 900"},
    };
    for (const auto& c : cases)
    {
        auto folders = unknownFolders (c.folders);
        // The one real folder goes last and so belongs to the last VALUES group; if a later group
        // were lost, the kick files would be missing. With no folders, the query text alone gives
        // the same three names.
        if (! folders.empty())
            folders.back() = world.fixture.kicks;
        auto search = makeSearch ("kick", folders);
        const auto names = run (*search);
        const auto sql = search->getLastStatementText();

        EXPECT_EQ (sql.startsWith ("WITH RECURSIVE relevantParentFolders(itemUuid) AS (VALUES (?)"), c.prefix)
            << c.folders;
        EXPECT_EQ (sql.contains ("CLOUDITEMS.parentuuid in relevantParentFolders AND"), c.prefix) << c.folders;
        // Removing "VALUES " shortens the text by 7 characters per group, so the difference counts
        // the groups: 21 for 899 folders.
        EXPECT_EQ (sql.length() - sql.replace ("VALUES ", "").length(), c.valuesGroups * 7) << c.folders;
        EXPECT_EQ (sql.contains (" UNION VALUES "), c.valuesGroups > 1) << c.folders;
        if (c.report != nullptr)
        {
            EXPECT_EQ (logLinesWith (c.report), 1) << c.folders;
        }
        EXPECT_EQ (names, juce::StringArray ({"kick1.wav", "kick2.wav", "kick3.wav"}))
            << c.folders << " folders, the last one Kicks";
    }
    // The log now holds the lines of all five cases. Three in total mean that 0 and 400 folders
    // wrote no report.
    EXPECT_EQ (logLinesWith ("folder limiting search"), 3);
}

TEST_F (BackgroundSearchDatabaseTest, aSelectedFolderFindsTheFilesOfItsSubfoldersOnce)
{
    // Kicks lies inside Drums; both ways of limiting find each file once.
    juce::StringArray expected{"fill 1.wav", "foo:bar.wav",    "kick1.wav",  "kick2.wav",
                               "kick3.wav",  "Snare Roll.WAV", "snare1.wav", "snare2.wav"};
    expected.sort (false);
    // The selection has 2 folders in the first round and 901 in the second, which is past the
    // limit of 899 for the recursive statement. Files in Kicks match through both selected
    // folders, and run removes no duplicates, so a file found twice would show in the list.
    for (int extra : {0, 899})
    {
        auto folders = unknownFolders (extra);
        folders.push_back (world.fixture.drums);
        folders.push_back (world.fixture.kicks);
        auto search = makeSearch ("wav", folders);
        EXPECT_EQ (run (*search), expected) << extra << " more folders";
    }
}

TEST_F (BackgroundSearchDatabaseTest, hiddenLogicDecidesWhetherHiddenItemsAreFound)
{
    {
        SqlScopedTransaction transaction (world.library->getDatabase());
        // 0x20000 is 131072, the bit that the statements below test in syncflag. OR-ing it in
        // keeps the other flags, and the scope closes the transaction before the first search.
        auto kick1 = world.fileNamed ("kick1.wav");
        world.library->updateItemFlags (kick1.getRowId(), kick1.getUuid(), kick1.getFlags() | 0x20000);
    }

    // The clauses are compared to the character. With includeHidden the flag test is left out and
    // its place remains as a second blank after WHERE.
    const std::vector<std::tuple<HiddenLogic, const char*, juce::StringArray>> cases{
        {HiddenLogic::excludeHidden, "WHERE NOT syncflag&131072 AND name LIKE", {"kick2.wav", "kick3.wav"}},
        {HiddenLogic::includeHidden, "WHERE  name LIKE", {"kick1.wav", "kick2.wav", "kick3.wav"}},
        {HiddenLogic::onlyHidden, "WHERE syncflag&131072 AND name LIKE", {"kick1.wav"}},
    };
    for (const auto& [logic, clause, expected] : cases)
    {
        auto search = makeSearch ("kick", {}, logic);
        EXPECT_EQ (run (*search), expected) << (int) logic;
        EXPECT_TRUE (search->getLastStatementText().contains (clause)) << search->getLastStatementText();
    }
}

TEST_F (BackgroundSearchDatabaseTest, aOneWordNameQueryIsNarrowedByLike)
{
    // A pattern that is not empty means SQL already drops rows by name. Quotes round a single word
    // do not enter the pattern, and LIKE in SQLite ignores ASCII case, so %roll% lets "Snare
    // Roll.WAV" through.
    const std::vector<std::tuple<const char*, const char*, juce::StringArray>> cases{
        {"kick", "%kick%", {"kick1.wav", "kick2.wav", "kick3.wav"}},
        {"\"roll\"", "%roll%", {"rockn roll.aif", "Snare Roll.WAV"}},
        {"snare roll", "", {"Snare Roll.WAV"}},                    // a blank: the expression decides alone
        {"tag:Kick", "", {"kick1.wav", "kick2.wav", "kick3.wav"}}, // not a name term
    };
    for (const auto& [query, pattern, expected] : cases)
    {
        auto search = makeSearch (query);
        auto names = run (*search);
        // run sorted with case, which puts "Snare Roll.WAV" before "rockn roll.aif"; the expected
        // lists ignore case.
        names.sort (true);
        EXPECT_EQ (names, expected) << query;
        EXPECT_EQ (search->getLastNamePattern(), pattern) << query;
        EXPECT_EQ (search->getLastStatementText().contains ("name LIKE :name AND isDirectory = 0"),
                   juce::String (pattern).isNotEmpty())
            << query;
    }

    // With folders included, a folder's name can match too.
    auto withFolders = makeSearch ("kicks", {}, HiddenLogic::excludeHidden, false, true);
    EXPECT_EQ (run (*withFolders), juce::StringArray ("Kicks"));
    // Ending at the LIKE means that the isDirectory = 0 condition, which would drop the folder, is
    // absent.
    EXPECT_TRUE (withFolders->getLastStatementText().endsWith (" name LIKE :name "));
}

// A name stored with a NUL (another program wrote it) reads as the item rows read it: the NUL
// is shown, the name is never cut off there.
TEST_F (BackgroundSearchDatabaseTest, aNameHoldingANulIsShownWholeAsTheItemRowsShowIt)
{
    const auto kick1 = world.fileNamed ("kick1.wav");
    {
        // A blob literal cast to text can carry a zero byte; a quoted SQL string cannot, because
        // SQLite stops reading the statement at a NUL.
        SqlScopedStatement rename (
            world.library->getDatabase(),
            "update clouditems set name = CAST(X'6B69636B00782E776176' AS TEXT) where rowid = ?");
        rename->bind (1, kick1.getRowId());
        ASSERT_TRUE (rename->step());
    }
    const auto stored = world.library->loadItemRecord (kick1.getRowId()).name;
    // The literal holds a backslash and a 0 as two visible characters, not a NUL. The search has
    // to deliver exactly this text.
    ASSERT_EQ (stored, "kick\\0x.wav");

    RecordingListener listener;
    auto search = makeSearch ("kick");
    listener.runToCompletion (*search);
    juce::StringArray names;
    for (const auto& item : listener.taken)
        names.add (item.getFileName());
    EXPECT_TRUE (names.contains (stored)) << names.joinIntoString (", ");
    // StringArray::contains compares whole strings, so this finds only a name cut off at the zero
    // byte, not names that merely start with "kick".
    EXPECT_FALSE (names.contains ("kick")) << names.joinIntoString (", ");
}

TEST_F (BackgroundSearchDatabaseTest, onlyTheFirstTagRestrictionBecomesAJoin)
{
    Sv::getAppOptions().setOption (Sv::optionPrefilterSearch, true);
    auto search = makeSearch ("tag:Kick AND tag:House");
    // Three files carry Kick but only kick2.wav carries House too. The join covers one tag, so the
    // other has to be checked outside it.
    EXPECT_EQ (run (*search), juce::StringArray ("kick2.wav"));
    const auto sql = search->getLastStatementText();
    EXPECT_TRUE (
        sql.contains ("INNER JOIN AssignedTags on AssignedTags.itemrowid = CLOUDITEMS.rowid AND tagid in (?) "))
        << sql;
    // The first and last positions agree only when the join occurs once.
    EXPECT_EQ (sql.indexOf ("INNER JOIN AssignedTags"), sql.lastIndexOf ("INNER JOIN AssignedTags"));

    Sv::getAppOptions().setOption (Sv::optionPrefilterSearch, false);
    auto unfiltered = makeSearch ("tag:Kick AND tag:House");
    EXPECT_EQ (run (*unfiltered), juce::StringArray ("kick2.wav"));
    EXPECT_FALSE (unfiltered->getLastStatementText().contains ("AssignedTags"));
}

TEST_F (BackgroundSearchDatabaseTest, theSeedGivesARepeatableOrder)
{
    EXPECT_EQ (BackgroundSearchDatabase::orderDigitsForSeed (1), "54534238371923827955579364758491");

    auto fresh = makeSearch ("wav", {}, HiddenLogic::excludeHidden, true);
    // A new search starts at seed 1, so the digits checked above are the ones that appear in its
    // ORDER BY.
    EXPECT_EQ (fresh->getRandomSeed(), 1);
    RecordingListener first;
    run (*fresh, first);
    // The sort key is the tail of the digits of row id times factor. Row id 12 gives 6.5441086...,
    // and substr starts at position 2 + 2 = 4, so the key begins "441086".
    EXPECT_TRUE (fresh->getLastStatementText().endsWith (
        " ORDER BY (substr(CLOUDITEMS.rowid * 0.54534238371923827955579364758491, length (CLOUDITEMS.rowid) + 2)) "));

    auto same = makeSearch ("wav", {}, HiddenLogic::excludeHidden, true);
    // 0 is stored as |0| + 1 = 1, the seed a new search already has, so both runs must deliver the
    // same order.
    same->setRandomSeed (0);
    RecordingListener second;
    run (*same, second);
    // The loop indexes both vectors, so differing sizes must end the test here.
    ASSERT_EQ (first.taken.size(), second.taken.size());
    for (size_t i = 0; i < first.taken.size(); ++i)
        EXPECT_EQ (first.taken[i].getUuid(), second.taken[i].getUuid()) << i;

    // |s| + 1, and the most negative seed clamped rather than overflowing.
    const std::vector<std::pair<int, int>> seeds{{0, 1},
                                                 {1, 2},
                                                 {-1, 2},
                                                 {-5, 6},
                                                 {std::numeric_limits<int>::max(), std::numeric_limits<int>::max()},
                                                 {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}};
    // The largest int has no room for the + 1 and stays as it is, so both ends of the range are
    // stored as the largest int.
    for (const auto& [seed, stored] : seeds)
    {
        fresh->setRandomSeed (seed);
        EXPECT_EQ (fresh->getRandomSeed(), stored) << seed;
    }

    auto ordered = makeSearch ("wav");
    run (*ordered);
    EXPECT_FALSE (ordered->getLastStatementText().contains ("ORDER BY"));
}

TEST_F (BackgroundSearchDatabaseTest, aCircularFolderChainIsReportedAndSkipped)
{
    // The chain is merely deep, not circular: 1002 levels exceed the depth limit. The 899 unknown
    // folders plus Kicks make 900, the count at which the non-recursive statement is used.
    const auto chain = addFolderChain (1002, "deep.wav");
    auto folders = unknownFolders (899);
    folders.push_back (world.fixture.kicks);
    auto search = makeSearch ("wav", folders);
    // Only deep.wav is lost to the depth limit; the files in Kicks are still found.
    EXPECT_EQ (run (*search), juce::StringArray ({"foo:bar.wav", "kick1.wav", "kick2.wav", "kick3.wav"}));
    EXPECT_EQ (logLinesWith ("Recursion depth exceeded. Database error with circular folder references?"), 1);

    // A chain within the limit is followed to its selected top.
    auto shallow = makeSearch ("deep", {chain[0]});
    EXPECT_EQ (run (*shallow), juce::StringArray ("deep.wav"));
}

TEST_F (BackgroundSearchDatabaseTest, aQueryThatDoesNotCompileCompletesEmpty)
{
    auto search = makeSearch ("kick)");
    RecordingListener listener;
    EXPECT_TRUE (run (*search, listener).isEmpty());
    // A query that fails to compile ends like a search without matches, not through
    // onSearchFailed, so code waiting for completion is still released.
    EXPECT_EQ (listener.calls, juce::StringArray ({"results", "complete"}));
    EXPECT_TRUE (search->isComplete());
    EXPECT_EQ (search->getTotalItemsAvailable(), 0);
    EXPECT_EQ (search->searchedCount.load(), 0);
}

//==============================================================================
class BackgroundSearchHandOverTest : public BackgroundSearchDatabaseTest
{
protected:
    /** Files "bulk <n>.wav" in the Snares folder, in row id order. */
    void addBulkFiles (int count)
    {
        // A single transaction keeps up to 20000 inserts from being committed separately.
        SqlScopedTransaction transaction (world.library->getDatabase());
        for (int i = 0; i < count; ++i)
            world.library->insertItem ("bulk " + juce::String (i) + ".wav", 0, world.fixture.snares, juce::Uuid(),
                                       false, 0x201);
    }
};

TEST_F (BackgroundSearchHandOverTest, aListenerThatNeverTakesResultsGetsAllMatchesInStatementOrder)
{
    addBulkFiles (3000);
    RecordingListener listener;
    listener.takeResults = false;
    auto search = makeSearch ("bulk");
    run (*search, listener);

    // Results left untaken are not announced again and again: for 3000 matches at most two other
    // calls may precede "complete".
    EXPECT_LE (listener.calls.size(), 3) << listener.calls.joinIntoString (",");
    EXPECT_EQ (listener.calls.getReference (listener.calls.size() - 1), "complete");
    const auto results = search->getAndClearResults();
    ASSERT_EQ (results.size(), 3000u);
    // Strictly rising row ids show the statement order and also that no item was delivered twice.
    for (size_t i = 1; i < results.size(); ++i)
        ASSERT_LT (results[i - 1].getRowId(), results[i].getRowId()) << i;
    EXPECT_EQ (search->getTotalItemsAvailable(), 3000);
    EXPECT_EQ (search->foundCount.load(), 3000);
    EXPECT_TRUE (search->getAndClearResults().empty());
}

TEST_F (BackgroundSearchHandOverTest, aListenerThatTakesResultsGetsThemInSeveralBatches)
{
    addBulkFiles (3000);
    RecordingListener listener;
    auto search = makeSearch ("bulk");
    run (*search, listener);
    EXPECT_EQ (listener.taken.size(), 3000u);
    // The number of batches is not fixed; the least that passes is one "results" call and the
    // final "complete".
    EXPECT_GE (listener.calls.size(), 2);
    EXPECT_EQ (listener.calls.getReference (listener.calls.size() - 1), "complete");
}

TEST_F (BackgroundSearchHandOverTest, destroyingARunningSearchStopsItAndSilencesItsListener)
{
    addBulkFiles (20000);
    // Declared before the search, so it is still alive when the search is destroyed, even if an
    // ASSERT leaves the test early.
    RecordingListener listener;
    auto search = makeSearch ("bulk", {}, HiddenLogic::excludeHidden, true);
    search->listener = &listener;
    search->start();
    // Waits until rows have been read. Completion ends the wait too, so a very fast search does
    // not run into the timeout.
    ASSERT_TRUE (
        svtest::pumpMessagesUntil ([&] { return search->searchedCount.load() > 0 || search->isComplete(); }, 10000));
    // No messages are pumped between this count and the reset, so a call still queued at
    // destruction would raise the count during the pumping below.
    const auto callsBefore = listener.calls.size();
    search.reset();
    svtest::pumpMessagesFor (100);
    EXPECT_EQ (listener.calls.size(), callsBefore) << "no call after the destruction";
}

TEST_F (BackgroundSearchHandOverTest, filteringCandidatesKeepsTheMatchingIdsInOrder)
{
    RecordingListener listener;
    auto search = makeSearch ("kick");
    search->listener = &listener;

    EXPECT_TRUE (search->filterCandidates ({}).empty());
    EXPECT_TRUE (search->getLastStatementText().isEmpty()) << "no statement for no candidates";

    const auto kick1 = world.fileNamed ("kick1.wav").getRowId();
    const auto kick3 = world.fileNamed ("kick3.wav").getRowId();
    const auto snare = world.fileNamed ("snare1.wav").getRowId();
    EXPECT_TRUE (search->filterCandidates ({snare}).empty());

    // The names are sorted before comparing, so within a single statement the order of the found
    // items is left open.
    auto found = search->filterCandidates ({snare, kick3, kick1});
    ASSERT_EQ (found.size(), 2u);
    EXPECT_EQ (sortedNames (found), juce::StringArray ({"kick1.wav", "kick3.wav"}));

    // More ids than SQLite takes in one statement: chunks, in input order.
    std::vector<juce::int64> many (35000, 999999999);
    // The two real ids sit in the first and the last chunk, among filler ids that give no item.
    // The result must therefore join the chunks and keep their order.
    many[5] = kick3;
    many[34999] = kick1;
    found = search->filterCandidates (many);
    ASSERT_EQ (found.size(), 2u);
    EXPECT_EQ (found[0].getRowId(), kick3);
    EXPECT_EQ (found[1].getRowId(), kick1);
    // One placeholder per id: 5000 in the last statement means that the other 30000 ids went into
    // earlier ones.
    EXPECT_EQ (search->getLastStatementText().retainCharacters ("?").length(), 5000) << "the last chunk's ids";

    // Pumping gives any posted event time to arrive; filterCandidates returns its result directly
    // and must not call the listener.
    svtest::pumpMessagesFor (50);
    EXPECT_TRUE (listener.calls.isEmpty());
}
