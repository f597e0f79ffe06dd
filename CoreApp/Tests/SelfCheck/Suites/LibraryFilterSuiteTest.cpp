/*
 * Runs the library filter suite on a real in-memory library, then with an extra row that breaks
 * its ranking, then with a library that can't be created. A callback after each step lets a test
 * look at or change the shared fixture, whose database is gone once the run ends. The remaining
 * tests take the suite's parts alone: the text made of a result list, and RankedSearchStep, which
 * is driven by hand with scripted searches through start, poll with a chosen elapsed time, and
 * tearDown.
 */
#include "SelfCheck/Suites/LibraryFilterSuite.h"

#include "../SelfCheckTestSupport.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Search/BackgroundSearch.h"
#include "Support/SharedTestEnvironment.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorsTable.h"

namespace
{
// The order matters, since later steps use the rows and vectors that earlier ones write.
const juce::StringArray stepNames{
    "writes three User Content items to an in-memory library",
    "a second filterCandidates call returns only its own slab's survivors",
    "gives the items local harmony vectors and builds a one-centroid index",
    "a reference that names its library row is left out of its own ranked results",
};

juce::StringArray namesOf (const std::vector<svtest::StepOutcome>& outcomes)
{
    juce::StringArray names;
    for (const auto& outcome : outcomes)
        names.add (outcome.name);
    return names;
}

/** A private home: the suite opens the product database of the files folder. */
class LibraryFilterSuiteTest : public ::testing::Test
{
protected:
    svtest::SharedTestEnvironment environment;
};

TEST_F (LibraryFilterSuiteTest, everyStepPassesOnTheRealSearchesAndTheIndex)
{
    LibraryFilterSuite suite;
    EXPECT_EQ (suite.name(), "LibraryFilterSuite");
    EXPECT_FALSE (suite.isManual());
    const auto outcomes = svtest::runSuiteOnRealClock (
        suite, 60000,
        [&suite] (const std::vector<svtest::StepOutcome>& soFar)
        {
            // The first step leaves the three rows the later ones name.
            if (soFar.size() == 1)
            {
                const auto& fixture = suite.getFixture();
                // The text ties each row id to its file name, so one comparison catches swapped
                // ids as well as missing rows.
                EXPECT_EQ (LibraryFilterSuite::rowidsOf ({CloudItem (fixture.database.get(), fixture.rowidA),
                                                          CloudItem (fixture.database.get(), fixture.rowidB),
                                                          CloudItem (fixture.database.get(), fixture.rowidOther)}),
                           juce::String (fixture.rowidA) + ":loop_a.wav, " + juce::String (fixture.rowidB) +
                               ":loop_b.wav, " + juce::String (fixture.rowidOther) + ":other.wav");
            }
        });
    EXPECT_EQ (namesOf (outcomes), stepNames);
    EXPECT_TRUE (svtest::failuresOf (outcomes).isEmpty()) << svtest::failuresOf (outcomes).joinIntoString ("\n");
    EXPECT_EQ (suite.getFixture().database, nullptr) << "the library outlived the suite";
}

TEST_F (LibraryFilterSuiteTest, aSecondMatchingFileWithAHarmonyVectorFailsTheRankedStepNamingIt)
{
    LibraryFilterSuite suite;
    juce::int64 loopC = 0;
    const auto outcomes = svtest::runSuiteOnRealClock (
        suite, 60000,
        [&] (const std::vector<svtest::StepOutcome>& soFar)
        {
            // Three outcomes mean that the index has been built and the ranked step, the fourth,
            // hasn't been judged yet.
            if (soFar.size() != 3)
                return;
            // Written and placed in the index the way the third step placed the others.
            auto& library = *suite.getFixture().database;
            auto& database = library.getDatabase();
            VectorsTable vectors (database);
            VectorClusterIndex index (vectors, database);
            const auto engine = vectors.engineId (VectorsTable::serverZezevaru);
            {
                // The item and its vector are committed together, and the block closes the
                // transaction before maintain works on the same database.
                SqlScopedTransaction transaction (database);
                const juce::Uuid uuid;
                loopC = library.insertItem ("loop_c.wav", 120.0, LocalSampleDatabase::rootDirUuid, uuid, false,
                                            CloudItemFlags (CloudItemFlags::USER_CONTENT));
                // One feature goes in and one entry must come back; without its vector loop_c
                // couldn't appear in the ranking, and the test would prove nothing.
                EXPECT_EQ (vectors
                               .writeLocalVectors (loopC, uuid, engine, "test-build",
                                                   {{VectorFeature::harmony, std::vector<float> (192, 0.75f)}})
                               .size(),
                           1u);
                EXPECT_TRUE (transaction.commit());
            }
            // One vector is new since the third step, so a count of 1 shows that loop_c, and
            // nothing else, was added to the index.
            EXPECT_EQ (index.maintain (engine, {10000, 5000}, [] { return false; }).toppedUp, 1);
        });
    ASSERT_EQ ((int) outcomes.size(), stepNames.size());
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (outcomes[(size_t) i].status, TestStep::succeeded) << outcomes[(size_t) i].reason;
    const auto& ranked = outcomes.back();
    EXPECT_EQ (ranked.status, TestStep::failed);
    // loop_c passes the filename search as loop_b does and now has a vector, so it joins the
    // results, while other.wav is still filtered out. The list after this prefix holds row ids
    // that the test doesn't fix, so it is searched for single entries, such as "12:loop_c.wav"
    // when loopC is 12.
    EXPECT_TRUE (
        ranked.reason.startsWith ("expected loop_b alone (other.wav fails the filename search), got "))
        << ranked.reason;
    EXPECT_TRUE (ranked.reason.contains (juce::String (loopC) + ":loop_c.wav")) << ranked.reason;
    EXPECT_FALSE (ranked.reason.contains (":other.wav")) << ranked.reason;
}

TEST_F (LibraryFilterSuiteTest, aLibraryThatCannotBeCreatedIsLoggedAndFailsEveryStepWithItsReason)
{
    svtest::RecordingCoreLogger logger;
    // The factory leaves the pointer unset and gives a reason, which must end up in the text of
    // each step.
    LibraryFilterSuite suite ([] (std::unique_ptr<LocalSampleDatabase>&)
                              { return juce::Result::fail ("no memory for the schema"); });
    const auto outcomes = svtest::runSuiteOnRealClock (suite, 60000);
    const juce::String reason ("LibraryFilterSuite: could not create the in-memory library: no memory for the schema");
    ASSERT_EQ ((int) outcomes.size(), stepNames.size());
    for (const auto& outcome : outcomes)
    {
        EXPECT_EQ (outcome.status, TestStep::failed) << outcome.name;
        EXPECT_EQ (outcome.reason, reason) << outcome.name;
    }
    // All four steps fail, but the log gets one line: the failed creation is reported once and not
    // again for each step.
    EXPECT_EQ (logger.takeLines(), juce::StringArray ("WARN " + reason));
}

TEST (LibraryFilterSuiteRowids, describesAResultListForFailureTexts)
{
    const auto item = [] (juce::int64 rowId, const char* name)
    {
        CloudItemPreloadedData row;
        row.rowId = rowId;
        row.name = name;
        row.uuid = juce::Uuid();
        // With no database behind it, the item has just its preloaded row, and that is enough for
        // rowidsOf.
        return CloudItem (nullptr, row);
    };
    // The separator stands between items, so an empty list gives an empty text and a single item
    // has no comma.
    const std::pair<std::vector<CloudItem>, juce::String> cases[] = {
        {{}, ""},
        {{item (7, "loop_a.wav")}, "7:loop_a.wav"},
        {{item (7, "loop_a.wav"), item (9, "other.wav")}, "7:loop_a.wav, 9:other.wav"},
    };
    for (const auto& [items, expected] : cases)
        EXPECT_EQ (LibraryFilterSuite::rowidsOf (items), expected);
}

/** A search that completes only when told, with one fixed result list. */
class ScriptedSearch : public BackgroundSearch
{
public:
    // The counter and the flag belong to the test because the step owns the search, and the test
    // must still read them after the search is destroyed.
    ScriptedSearch (bool completes, std::vector<CloudItem> found, int& startsSeen, bool& destroyed)
        : completes (completes), found (std::move (found)), startsSeen (startsSeen), destroyed (destroyed)
    {
    }
    ~ScriptedSearch() override { destroyed = true; }

    // The list is handed over once; a second call gets an empty one, so a step that collected
    // twice would lose its results.
    std::vector<CloudItem> getAndClearResults() override { return std::exchange (found, {}); }
    void continueSearch() override {}
    bool canContinueSearch() override { return false; }
    int getTotalItemsAvailable() override { return 0; }
    void setRandomSeed (int) override {}
    int getRandomSeed() override { return 0; }
    void start() override { ++startsSeen; }
    // A start is needed as well, so a step that polled without starting its search would find it
    // unfinished.
    bool isComplete() override { return completes && startsSeen > 0; }

private:
    const bool completes;
    std::vector<CloudItem> found;
    int& startsSeen;
    bool& destroyed;
};

TEST (RankedSearchStepTest, judgesTheFirstResultListOrFailsAfterTenSecondsWithoutWaiting)
{
    struct Poll
    {
        int elapsedMs;
        TestStep::Status status;
    };
    struct Case
    {
        const char* what;
        bool completes;
        juce::String checkSays;
        std::vector<Poll> polls;
        juce::String reason;
    };
    // The time limit is exclusive: at 10000 ms the step still runs and at 10001 it fails.
    // Completion counts before time, so a search found complete at a first poll 250000 ms in is
    // still judged by the check.
    const Case cases[] = {
        {"never completes",
         false,
         {},
         {{0, TestStep::running}, {10000, TestStep::running}, {10001, TestStep::failed}},
         "the search did not complete"},
        {"completes and the check passes", true, {}, {{0, TestStep::succeeded}}, {}},
        {"completes late, still judged", true, {}, {{250000, TestStep::succeeded}}, {}},
        {"completes and the check fails", true, "expected loop_b alone", {{0, TestStep::failed}},
         "expected loop_b alone"},
    };
    for (const auto& c : cases)
    {
        // These are declared before the step, whose lambdas and search refer to them, so that they
        // outlive both.
        int starts = 0, checks = 0;
        bool destroyed = false;
        juce::String listSeen;
        CloudItemPreloadedData row;
        row.rowId = 4;
        row.name = "loop_b.wav";
        row.uuid = juce::Uuid();
        RankedSearchStep step (
            "ranked",
            [&] (juce::String&)
            {
                return std::make_unique<ScriptedSearch> (c.completes, std::vector<CloudItem>{CloudItem (nullptr, row)},
                                                         starts, destroyed);
            },
            [&] (const std::vector<CloudItem>& items)
            {
                ++checks;
                listSeen = LibraryFilterSuite::rowidsOf (items);
                return c.checkSays;
            });
        step.start();
        EXPECT_EQ (starts, 1) << c.what;
        int tick = 0;
        for (const auto& poll : c.polls)
            EXPECT_EQ (step.poll (++tick, poll.elapsedMs), poll.status) << c.what << " at " << poll.elapsedMs << " ms";
        EXPECT_EQ (step.getFailureReason(), c.reason) << c.what;
        // The check runs once on completion and not at all when the time runs out.
        EXPECT_EQ (checks, c.completes ? 1 : 0) << c.what;
        EXPECT_EQ (listSeen, c.completes ? "4:loop_b.wav" : "") << c.what;
        // Reaching a verdict doesn't release the search; tearDown does.
        EXPECT_FALSE (destroyed) << c.what;
        step.tearDown();
        EXPECT_TRUE (destroyed) << c.what << ": tearDown keeps the search";
    }
}

TEST (RankedSearchStepTest, aSearchThatCannotBeMadeFailsWithItsReasonAndADroppedStepDestroysItsSearch)
{
    RankedSearchStep unmade ("ranked",
                             [] (juce::String& whyNot)
                             {
                                 // The factory gives its reason through the parameter and returns
                                 // null; the first poll after start() then fails with this text.
                                 whyNot = "LibraryFilterSuite: could not create the in-memory library: x";
                                 return std::unique_ptr<BackgroundSearch>();
                             },
                             [] (const std::vector<CloudItem>&) { return juce::String(); });
    unmade.start();
    EXPECT_EQ (unmade.poll (1, 0), TestStep::failed);
    EXPECT_EQ (unmade.getFailureReason(), "LibraryFilterSuite: could not create the in-memory library: x");

    int starts = 0;
    bool destroyed = false;
    {
        RankedSearchStep dropped ("ranked",
                                  [&] (juce::String&)
                                  { return std::make_unique<ScriptedSearch> (false, std::vector<CloudItem>{}, starts, destroyed); },
                                  [] (const std::vector<CloudItem>&) { return juce::String(); });
        dropped.start();
        EXPECT_EQ (dropped.poll (1, 0), TestStep::running);
    }
    // The step went out of scope while still running and without tearDown, so its destructor has
    // to release the search.
    EXPECT_TRUE (destroyed);
}
} // namespace
