/*
 * Runs CoreVectorsFetch against the development cloud and checks the rows left in the recording
 * store, the log lines and the value run() returns. A test sets candidates, scripts a reply or
 * edits the server's account, calls run() and reads rows back by row id. In these tests run()
 * returns true when a failed request, an unusable reply or a stop cut the cycle short, and false
 * otherwise, even if items remain for the next cycle. The last test scripts the index's progress
 * instead, to check one maintenance slice.
 */
#include "ServerQueue/CoreVectorsFetch.h"

#include "ServerQueue/Products/PidSyncFakes.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"
#include "ServerQueue/CoreInboundSyncPasses.h"

#include "RecordingVectorsTable.h"
#include "ServerQueue/InboundSyncTestFixture.h"

#include <gtest/gtest.h>

using namespace svtest;

namespace
{
const juce::Uuid first{"36817b94-9eb7-4eed-a0ac-414eedf380b5"};
const juce::Uuid second{"f8779e78-3031-46ea-b270-509ceb48b458"};

const std::string exampleReply = R"({"items": [
    {"uuid": "36817b94-9eb7-4eed-a0ac-414eedf380b5",
     "harmony": {"status": "ok", "digest": "9ee92442", "vector": [0, 1, -1, 0.5]},
     "rhythm": {"status": "pending"}},
    {"uuid": "f8779e78-3031-46ea-b270-509ceb48b458", "harmony": {"status": "not_found"}}]})";

/** The fetch over real HTTP against the development cloud, into a library whose vector
    store is the recording test store. */
class CoreVectorsFetchTest : public InboundSyncTestFixture
{
protected:
    void SetUp() override
    {
        // The base comes first because it creates the api that run() dereferences. If the ASSERT
        // below fails, GoogleTest skips the test body, so store and index are not used while null.
        InboundSyncTestFixture::SetUp();
        ASSERT_TRUE (LocalSampleDatabase::create (library, {}, true).wasOk());
        std::tie (store, index) = installRecordingVectorStore (*library);
    }

    void TearDown() override
    {
        library.reset();
        InboundSyncTestFixture::TearDown();
    }

    /** Candidates with row ids 1, 2, ... */
    void setCandidates (const std::vector<juce::Uuid>& uuids)
    {
        // The size is read before the push, so the first id is 1, not 0: the third uuid passed in
        // gets row id 3.
        std::vector<VectorsTable::ItemRef> items;
        for (const auto& uuid : uuids)
            items.push_back ({(juce::int64) items.size() + 1, uuid});
        store->setCandidates (items);
    }

    // Each call builds a new CoreVectorsFetch, so a second run() sees what the first left in the
    // library, not state in the fetch object. The wait callback counts instead of sleeping.
    bool run()
    {
        return CoreVectorsFetch (*api, *library).run ([this] { return stop; }, [this] { ++waits; });
    }

    std::unique_ptr<LocalSampleDatabase> library;
    RecordingVectorsTable* store = nullptr;
    RecordingVectorClusterIndex* index = nullptr;
    bool stop = false;
    // One wait stands for one second of back-off: 60 + 120 + 180 seconds give the 360 expected
    // below.
    int waits = 0;
};
} // namespace

TEST_F (CoreVectorsFetchTest, theExampleReplyGivesItsTalliesAndTheStoreRefusesTheShortVector)
{
    setCandidates ({first, second});
    server.setScriptedAnswer (devcloud::Port::api, "/api/cloud_items/vectors", answer (200, exampleReply));

    EXPECT_FALSE (run());

    const auto requests = requestsTo ("/api/cloud_items/vectors");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].parameters ("cloud_item[uuid][]"),
               (std::vector<std::string>{first.toDashedString().toStdString(), second.toDashedString().toStdString()}));
    EXPECT_EQ (requests[0].parameter ("features"), "harmony,rhythm");

    // The tallies follow the reply's statuses, not what was stored: harmony counts 1 ok although
    // that vector gets no row. Rhythm has 1 pending from the first item and 1 unavailable because
    // the second has no rhythm entry.
    EXPECT_EQ (linesWith ("CoreVectorsFetch: 1 calls for 2 items; harmony 1 ok, 0 pending, 1 unavailable; rhythm 0 ok, "
                          "1 pending, 1 unavailable; library complete")
                   .size(),
               1);
    // Four values are not the engine's 192: the store refuses that vector alone.
    EXPECT_EQ (store->getRow (1, VectorFeature::harmony).status, 0);
    EXPECT_EQ (store->getRow (1, VectorFeature::rhythm).status, VectorsTable::pending);
    EXPECT_EQ (store->getRow (2, VectorFeature::harmony).status, VectorsTable::unavailable);
    EXPECT_EQ (store->getRow (2, VectorFeature::rhythm).status, VectorsTable::unavailable);
    EXPECT_EQ (index->getNumRebuilds(), 1);
}

TEST_F (CoreVectorsFetchTest, theServersVectorsAreWrittenAssignedAndItemsItLeftOutSettledAsUnavailable)
{
    auto& account = server.getAccountState();
    const auto items = account.getItems();
    std::vector<juce::Uuid> known;
    for (const auto& item : items)
        if (! item.directory)
            known.push_back (juce::Uuid (item.uuid));
    ASSERT_EQ (known.size(), 3u);
    // These indexes count directories too. items[2] has to be known[0] and items[3] known[1],
    // because the checks below look for their states in rows 1 and 3.
    account.setItemVectorState (items[2].uuid, "harmony", "ok");
    account.setItemVectorState (items[2].uuid, "rhythm", "ok");
    account.setItemVectorState (items[3].uuid, "rhythm", "not_found");

    const juce::Uuid unknownA, unknownB, unknownC;
    setCandidates ({known[0], unknownA, known[1], unknownB, known[2], unknownC});
    EXPECT_FALSE (run());

    const auto row = [this] (juce::int64 id, VectorFeature feature) { return store->getRow (id, feature); };
    EXPECT_EQ (row (1, VectorFeature::harmony).status, VectorsTable::ok);
    EXPECT_EQ (row (1, VectorFeature::harmony).length, 192u);
    EXPECT_EQ (row (1, VectorFeature::rhythm).length, 704u);
    EXPECT_EQ (row (3, VectorFeature::harmony).status, VectorsTable::pending);
    EXPECT_EQ (row (3, VectorFeature::rhythm).status, VectorsTable::unavailable);
    EXPECT_EQ (row (5, VectorFeature::harmony).status, VectorsTable::pending);
    for (const juce::int64 left : {2, 4, 6})
        for (const auto feature : {VectorFeature::harmony, VectorFeature::rhythm})
            EXPECT_EQ (row (left, feature).status, VectorsTable::unavailable) << left;
    // Both offered vectors belong to row 1. The three assign calls equal the three items the
    // account knows, so an item with no ok vector is still passed on.
    EXPECT_EQ (index->getNumVectorsOffered(), 2) << "only ok vectors are assigned";
    EXPECT_EQ (index->getNumAssignCalls(), 3) << "the left-out items are not assigned";

    // Pending rows written just now are not asked again within the day.
    server.clearRecordedRequests();
    EXPECT_FALSE (run());
    EXPECT_TRUE (requestsTo ("/api/cloud_items/vectors").empty());
}

TEST_F (CoreVectorsFetchTest, aValueBeyondFloatOrNoNumberSpoilsOnlyItsOwnVector)
{
    // Puts the odd value first and adds count - 1 valid ones: values (192, "null") gives null and
    // 191 times 0.25, so the length is right and cannot be the ground for refusal.
    const auto values = [] (int count, const std::string& odd)
    {
        std::string text = "[" + odd;
        for (int i = 1; i < count; ++i)
            text += ", 0.25";
        return text + "]";
    };
    setCandidates ({first});
    // The largest float is about 3.4e38, so 3.5e38 and -1e39 are valid JSON numbers that do not
    // fit. The other three are well-formed JSON but not numbers.
    for (const std::string odd : {"3.5e38", "-1e39", "\"0.5\"", "null", "[1]"})
    {
        SCOPED_TRACE (odd);
        const auto reply = R"({"items": [{"uuid": "36817b94-9eb7-4eed-a0ac-414eedf380b5",
            "harmony": {"status": "ok", "digest": "h", "vector": )" +
                           values (192, odd) + R"(}, "rhythm": {"status": "ok", "digest": "r", "vector": )" +
                           values (704, "0.5") + "}}]}";
        server.setScriptedAnswer (devcloud::Port::api, "/api/cloud_items/vectors", answer (200, reply));

        EXPECT_FALSE (run());
        EXPECT_EQ (store->getRow (1, VectorFeature::harmony).status, 0) << "the spoilt vector is not stored";
        EXPECT_EQ (store->getRow (1, VectorFeature::rhythm).status, VectorsTable::ok);
        EXPECT_EQ (store->getRow (1, VectorFeature::rhythm).length, 704u);
    }
}

// One body is no JSON, one has items that are not an array, and one has an array at the top. None
// may settle the items as unavailable, or they would not be asked again.
TEST_F (CoreVectorsFetchTest, anUnusableReplyEndsTheCycleAndWritesNothing)
{
    setCandidates ({first, second});
    for (const std::string body : {"not json", R"({"items": 5})", R"([1, 2])"})
    {
        server.setScriptedAnswer (devcloud::Port::api, "/api/cloud_items/vectors", answer (200, body));
        EXPECT_TRUE (run()) << body;
        EXPECT_EQ (store->getNumRows(), 0u) << body;
    }
    // linesWith keeps the lines of earlier calls, so 3 is the total of the three runs, one warning
    // each.
    EXPECT_EQ (linesWith ("WARN CoreVectorsFetch: reply did not parse, ending this cycle").size(), 3);
    EXPECT_EQ (linesWith ("; more next cycle").size(), 3);
}

// An empty items array is a valid answer, unlike the bodies in the test above: both items get two
// unavailable rows and the cycle counts as complete.
TEST_F (CoreVectorsFetchTest, aReplyListingNoneOfTheItemsSettlesThemSoTheyAreNotAskedAgain)
{
    setCandidates ({first, second});
    server.setScriptedAnswer (devcloud::Port::api, "/api/cloud_items/vectors", answer (200, R"({"items": []})"));
    EXPECT_FALSE (run());
    for (const juce::int64 rowId : {1, 2})
        for (const auto feature : {VectorFeature::harmony, VectorFeature::rhythm})
            EXPECT_EQ (store->getRow (rowId, feature).status, VectorsTable::unavailable) << rowId;
    EXPECT_EQ (linesWith ("; library complete").size(), 1);

    server.clearRecordedRequests();
    EXPECT_FALSE (run());
    EXPECT_TRUE (requestsTo ("/api/cloud_items/vectors").empty());
}

// Of the statuses tried here only 429 is retried. Its four requests are the first one and three
// repeats, and the fourth failure ends the cycle like the others.
TEST_F (CoreVectorsFetchTest, failedRequestsEndTheCycleAndTooManyRequestsBackOffThreeTimes)
{
    setCandidates ({first});
    struct Case
    {
        int status;
        int requests, waits;
    };
    for (const auto& c : {Case{429, 4, 360}, Case{500, 1, 0}, Case{404, 1, 0}})
    {
        server.clearRecordedRequests();
        waits = 0;
        server.setScriptedAnswer (devcloud::Port::api, "/api/cloud_items/vectors", answer (c.status, "busy"));
        EXPECT_TRUE (run()) << c.status;
        EXPECT_EQ (requestsTo ("/api/cloud_items/vectors").size(), (size_t) c.requests) << c.status;
        EXPECT_EQ (waits, c.waits) << c.status;
        EXPECT_EQ (linesWith ("WARN CoreVectorsFetch: request failed with HTTP " + juce::String (c.status) +
                              ", ending this cycle")
                       .size(),
                   1);
        EXPECT_EQ (store->getNumRows(), 0u);
    }
    EXPECT_EQ (linesWith ("INFO CoreVectorsFetch: HTTP 429 after ").joinIntoString ("|"),
               "INFO CoreVectorsFetch: HTTP 429 after 1 calls, backing off 60s|"
               "INFO CoreVectorsFetch: HTTP 429 after 2 calls, backing off 120s|"
               "INFO CoreVectorsFetch: HTTP 429 after 3 calls, backing off 180s");

    // A stop during a back-off ends the batch at once.
    server.clearRecordedRequests();
    server.setScriptedAnswer (devcloud::Port::api, "/api/cloud_items/vectors", answer (429, "busy"));
    waits = 0;
    // The stop turns true at the tenth of the 60 waits, so it has to be polled between waits:
    // checked only after the back-off, waits would be 60.
    EXPECT_TRUE (CoreVectorsFetch (*api, *library).run ([this] { return waits >= 10; }, [this] { ++waits; }));
    EXPECT_EQ (requestsTo ("/api/cloud_items/vectors").size(), 1u);
    EXPECT_EQ (waits, 10);
}

TEST_F (CoreVectorsFetchTest, aCycleStopsAfterItsHundredthRequestAndTheNextGoesOn)
{
    // Each element is default-constructed and so gets its own random id. At 100 items a request
    // and 100 requests a cycle, 10000 are asked at first and 50 remain.
    std::vector<juce::Uuid> many (10050);
    setCandidates (many);
    // Names an item never asked: every asked item is settled as unavailable.
    server.setScriptedAnswer (devcloud::Port::api, "/api/cloud_items/vectors",
                              answer (200, R"({"items": [{"uuid": "00000000-0000-4000-8000-000000000001"}]})"));

    EXPECT_FALSE (run());
    EXPECT_EQ (requestsTo ("/api/cloud_items/vectors").size(), 100u);
    EXPECT_EQ (linesWith ("CoreVectorsFetch: 100 calls for 10000 items; harmony 0 ok, 0 pending, 10000 unavailable; "
                          "rhythm 0 ok, 0 pending, 10000 unavailable; more next cycle")
                   .size(),
               1);

    server.clearRecordedRequests();
    EXPECT_FALSE (run());
    const auto requests = requestsTo ("/api/cloud_items/vectors");
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].parameters ("cloud_item[uuid][]").size(), 50u);
    EXPECT_EQ (linesWith ("; library complete").size(), 1);

    server.clearRecordedRequests();
    EXPECT_FALSE (run()) << "nothing left: no request, no line";
    EXPECT_TRUE (requestsTo ("/api/cloud_items/vectors").empty());
    EXPECT_EQ (linesWith ("CoreVectorsFetch:").size(), 2);
}

// Pins how lenient parsing is: an entry with no usable uuid is dropped, while an item that is kept
// has harmony at index 0 and rhythm at index 1, whatever the reply lists.
TEST (CoreVectorsFetchParseTest, repliesBecomeItemsWithAHarmonyAndARhythmVector)
{
    const auto items = CoreVectorsFetch::parseResponse (
        R"({"items": [{"uuid": "36817B949EB74EEDA0AC414EEDF380B5", "rhythm": {"status": "ok", "vector": [1, 2.5]}},
                      {"uuid": null}, {"harmony": {"status": "ok"}}, {"uuid": "0000"}, 7,
                      {"uuid": "f8779e78-3031-46ea-b270-509ceb48b458", "harmony": {"status": "pending"},
                       "rhythm": {"digest": "x"}}]})");
    // Six entries become two: the null uuid, the missing one, "0000" and the number 7 are dropped.
    // The first uuid has capitals and no dashes and still equals the dashed one.
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0].uuid, first);
    ASSERT_EQ (items[0].vectors.size(), 2u);
    EXPECT_EQ (items[0].vectors[0].feature, VectorFeature::harmony);
    EXPECT_EQ (items[0].vectors[0].status, VectorsTable::unavailable);
    EXPECT_EQ (items[0].vectors[1].status, VectorsTable::ok);
    EXPECT_EQ (items[0].vectors[1].digest, "");
    EXPECT_EQ (items[0].vectors[1].data, (std::vector<float>{1.0f, 2.5f}));
    EXPECT_EQ (items[1].uuid, second);
    EXPECT_EQ (items[1].vectors[0].status, VectorsTable::pending);
    EXPECT_EQ (items[1].vectors[1].status, VectorsTable::unavailable);

    struct Case
    {
        const char* text;
        bool understood;
    };
    // Understood means an object with an items array, so [1, 2] inside it counts as understood
    // although both entries are dropped.
    for (const auto& c : {Case{"", false}, Case{"not json", false}, Case{"{\"items\": 5}", false},
                          Case{"{\"items\": []}", true}, Case{"[]", false}, Case{"{\"items\": [1, 2]}", true}})
    {
        // Starts as the opposite of the expected value, so the check fails if parseResponse leaves
        // the flag unset.
        bool understood = ! c.understood;
        EXPECT_TRUE (CoreVectorsFetch::parseResponse (c.text, understood).empty()) << c.text;
        EXPECT_EQ (understood, c.understood) << c.text;
    }
}

TEST_F (CoreVectorsFetchTest, theIndexSliceRunsOnTheServerEngineWithItsBudgetAndLogsWhatItDid)
{
    RecordingBus bus;
    svtest::OfflineTagManagerApi tagApi;
    svsdk::TagManager tags{tagApi, juce::File(), nullptr};
    CoreInboundSyncPasses passes (*api, bus, tags, *library);

    using Progress = VectorClusterIndex::Progress;
    struct Case
    {
        Progress progress;
        juce::String text; // the slice's text before " in "
        int infoLines, debugLines;
    };
    // The first two have no rows to report and log nothing. Row work logs at DEBUG only, while a
    // move to another set logs the same text at INFO and DEBUG; its 5, 64 and 900 come back in
    // that text.
    const std::vector<Case> cases{
        {{}, "", 0, 0},
        {{0, 0, true}, "", 0, 0},
        {{1200, 0, true}, "topped up 1200 rows", 0, 1},
        {{0, 10000, true}, "assigned 10000 rows to the set being built", 0, 1},
        {{0, 0, false, true, 0, 5, 64, 900, 0}, "moved to set 5 (k 64, 900 rows)", 1, 1},
    };
    const int engine = store->engineId (VectorsTable::serverZezevaru);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text.toStdString());
        // The call moves pending log lines into lines, and the clear then drops them. Clearing
        // alone would leave the pending ones to be counted in this case.
        linesWith ("");
        lines.clear();
        index->scriptedProgress = c.progress;
        EXPECT_EQ (passes.maintainVectorIndex ([] { return false; }), c.progress.unfinished);
        EXPECT_EQ (index->maintainedEngine, engine);
        EXPECT_EQ (index->maintainedBudget.rows, 10000);
        EXPECT_EQ (index->maintainedBudget.ms, 5000);

        const auto sliceLines = linesWith ("CoreSyncProcessor: vector index ");
        EXPECT_EQ (linesWith ("INFO CoreSyncProcessor: vector index ").size(), c.infoLines);
        EXPECT_EQ (linesWith ("DEBUG CoreSyncProcessor: vector index ").size(), c.debugLines);
        // The duration differs from run to run, so it is matched by a wildcard.
        for (const auto& line : sliceLines)
            EXPECT_TRUE (line.matchesWildcard ("* vector index " + c.text + " in * ms this slice", false)) << line;
    }
}
