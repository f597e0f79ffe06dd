/*
 * Checks the library filter and the ranked search on an in-memory library of three items, two of
 * which match the query text "loop". The steps build on each other through the shared fixture: the
 * first writes the items and keeps their row ids, the second filters them in slabs, the third adds
 * vectors and an index, and the last ranks against loop_a. Out of order they would meet row ids of
 * 0 or no index. A step body returns an empty text for success and otherwise the reason; if set-up
 * failed, each step reports that reason instead.
 */
#include "LibraryFilterSuite.h"

#include "VectorStoreSteps.h"

#include "Databases/LocalSampleDatabase.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "Logging/CoreLogger.h"
#include "Search/BackgroundSearchDatabase.h"
#include "Search/SearchRequirements.h"
#include "SelfCheck/DbStep.h"
#include "Tags/TagManager.h"
#include "Vectors/CentroidSetFile.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorRankedLibrarySearch.h"
#include "Vectors/VectorsTable.h"

using Fixture = LibraryFilterSuite::Fixture;
using VectorStoreSteps::StepTransaction;

namespace
{
constexpr auto hiddenIncluded = BackgroundSearchDatabase::HiddenLogic::includeHidden;

juce::String writeThreeItems (Fixture* fixture)
{
    if (auto missing = fixture->missing(); missing.isNotEmpty())
        return missing;
    auto& library = *fixture->database;
    // Declared before the transaction, so it is destroyed after it and the connection scope covers
    // the whole transaction.
    const SqlScopedConnectionManager connection (library.getDatabase(), false);
    StepTransaction transaction (library.getDatabase());
    const auto insert = [&library] (const char* name)
    {
        // Apart from the fresh uuid the items differ only in their names, so it is the file name
        // that decides which of them pass the filter.
        return library.insertItem (name, 120.0, LocalSampleDatabase::rootDirUuid, juce::Uuid(), false,
                                   CloudItemFlags (CloudItemFlags::USER_CONTENT));
    };
    fixture->rowidA = insert ("loop_a.wav");
    fixture->rowidB = insert ("loop_b.wav");
    fixture->rowidOther = insert ("other.wav");
    // Committed before the row ids are judged, but a failed insert is reported ahead of a failed
    // commit.
    const auto committed = transaction.commit();
    if (fixture->rowidA < 1 || fixture->rowidB < 1 || fixture->rowidOther < 1)
        return "insertItem failed";
    return committed;
}

// Calls the same search object three times, so anything carried over from one call to the next
// shows. If loop_a stayed behind, the second result would hold two items instead of one.
juce::String eachSlabStandsAlone (Fixture* fixture)
{
    if (auto missing = fixture->missing(); missing.isNotEmpty())
        return missing;
    const SqlScopedConnectionManager connection (fixture->database->getDatabase(), false);
    // The size is tested first because front must not be called on an empty vector.
    const auto only = [] (const std::vector<CloudItem>& items, juce::int64 rowId)
    { return items.size() == 1 && items.front().getRowId() == rowId; };

    const auto first = fixture->search->filterCandidates ({fixture->rowidA});
    if (! only (first, fixture->rowidA))
        return "first slab should be loop_a alone, got " + LibraryFilterSuite::rowidsOf (first);
    const auto second = fixture->search->filterCandidates ({fixture->rowidB, fixture->rowidOther});
    if (! only (second, fixture->rowidB))
        return "second slab should be loop_b alone, got " + LibraryFilterSuite::rowidsOf (second);
    // The only candidate fails the file name query, so whatever comes back here is left over from
    // an earlier slab.
    const auto third = fixture->search->filterCandidates ({fixture->rowidOther});
    if (! third.empty())
        return "a slab with no survivors should be empty, got " + LibraryFilterSuite::rowidsOf (third);
    return {};
}

/** 192 floats of 0.5 with two raised values that depend on the row id. */
std::vector<float> harmonyFor (juce::int64 rowId)
{
    // Row id 1 raises v[1] to 1.5 and v[3] to 1.0; row id 2 raises v[2] to 1.5 and v[6] to 1.0.
    // The vectors thus differ, yet are the same in every run for the same row ids.
    std::vector<float> v (192, 0.5f);
    v[(size_t) (rowId % 7)] += 1.0f;
    v[(size_t) ((3 * rowId) % 11)] += 0.5f;
    return v;
}

juce::String vectorsAndOneCentroidIndex (Fixture* fixture)
{
    if (auto missing = fixture->missing(); missing.isNotEmpty())
        return missing;
    auto& database = fixture->database->getDatabase();
    const SqlScopedConnectionManager connection (database, false);
    VectorsTable vectors (database);
    VectorClusterIndex index (vectors, database);

    // Declared outside the block because the maintenance needs it after the transaction has ended.
    int engine = 0;
    {
        StepTransaction transaction (database);
        engine = vectors.engineId (VectorsTable::serverZezevaru);

        CentroidSet set;
        set.engine = VectorsTable::serverZezevaru;
        set.feature = VectorFeature::harmony;
        // With a single centroid all three rows belong to the same cluster, so the choice of
        // clusters cannot keep a row out of the ranked search.
        set.k = 1;
        set.fileVersion = 1;
        // The centroids lie in one flat array of k times the dimension values, which for k = 1 is
        // just one vector.
        set.centroids.assign ((size_t) set.engine.harmonyDimension, 0.5f);
        set.centroids[0] = 2.0f;
        vectors.installCentroidSet (set);

        for (const auto rowId : {fixture->rowidA, fixture->rowidB, fixture->rowidOther})
        {
            const auto written =
                vectors.writeLocalVectors (rowId, CloudItem (fixture->database.get(), rowId).getUuid(), engine,
                                           "test-build", {{VectorFeature::harmony, harmonyFor (rowId)}});
            // One feature was handed in, so exactly one written vector is expected back.
            if (written.size() != 1)
                return "no vector written for rowid " + juce::String (rowId);
        }
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }

    // Runs after the commit above, so the index is built from committed vectors.
    const auto progress = index.maintain (engine, {10000, 5000}, [] { return false; });
    // One call has to finish the whole job: the move to the set is done and all three rows are
    // counted.
    if (! progress.moved || progress.rows != 3)
        return "the index build went wrong: " + progress.describe();
    return {};
}

// The reference is looked for first to give that fault its own message; the check for loop_b alone
// would fail too, but say less.
juce::String onlyLoopB (const Fixture& fixture, const std::vector<CloudItem>& items)
{
    for (const auto& item : items)
        if (item.getRowId() == fixture.rowidA)
            return "the reference is in its own results: " + LibraryFilterSuite::rowidsOf (items);
    if (items.size() == 1 && items.front().getRowId() == fixture.rowidB)
        return {};
    return "expected loop_b alone (other.wav fails the filename search), got " + LibraryFilterSuite::rowidsOf (items);
}
} // namespace

//==============================================================================
Fixture::Fixture() = default;
Fixture::~Fixture() = default;

// Makes a new object on each call, since each search takes ownership of its own. The tag manager
// is dereferenced, so set-up must have made it first.
std::unique_ptr<SearchRequirements> Fixture::makeRequirements() const
{
    auto requirements = std::make_unique<SearchRequirements> (*tagManager, products.get());
    requirements->setQueryText ("loop");
    return requirements;
}

// The database pointer stands for the whole set-up: it is null before set-up, after teardown and
// when creation failed. Only in the last case is there a stored reason to give.
juce::String Fixture::missing() const
{
    if (database != nullptr)
        return {};
    return unavailable.isNotEmpty() ? unavailable : juce::String ("LibraryFilterSuite: the library was not set up");
}

//==============================================================================
LibraryFilterSuite::LibraryFilterSuite()
    : LibraryFilterSuite ([] (std::unique_ptr<LocalSampleDatabase>& library)
                          { return LocalSampleDatabase::create (library, juce::File(), false, [] {}, nullptr, 0); })
{
}

LibraryFilterSuite::LibraryFilterSuite (CreateLibrary create) : createLibrary (std::move (create)) {}

LibraryFilterSuite::~LibraryFilterSuite()
{
    tearDownFixture();
}

void LibraryFilterSuite::setUpFixture()
{
    tearDownFixture();
    // The empty file makes an in-memory database named after a fresh uuid, with the whole
    // item schema, vector tables included.
    if (const auto created = createLibrary (fixture.database); created.failed() || fixture.database == nullptr)
    {
        // A creation that failed might still have left an object behind. Without the reset,
        // missing would take the library for usable.
        fixture.database.reset();
        fixture.unavailable = "LibraryFilterSuite: could not create the in-memory library: " + created.getErrorMessage();
        SV_CORE_LOG (warn, fixture.unavailable);
        return;
    }
    // An empty cache file: no tags, and the download thread is never started.
    fixture.tagManager = std::make_unique<svsdk::TagManager> (fixture.api, juce::File(),
                                                              [] (const juce::String&, const juce::Uuid&) {});
    fixture.products = std::make_unique<ProductInformationDatabase>();
    // Made last, because it works on the database and its requirements need the tag manager and
    // the products.
    fixture.search = std::make_unique<BackgroundSearchDatabase> (*fixture.database,
                                                                 fixture.makeRequirements(), false, hiddenIncluded,
                                                                 false);
}

void LibraryFilterSuite::tearDownFixture()
{
    // Undoes the set-up in reverse: the search goes before the objects it was built on, and the
    // database goes last.
    fixture.search.reset();
    fixture.products.reset();
    fixture.tagManager.reset();
    fixture.database.reset();
    fixture.rowidA = fixture.rowidB = fixture.rowidOther = 0;
    fixture.unavailable.clear();
}

TestSuite::Steps LibraryFilterSuite::createSteps()
{
    // The steps keep this pointer, so the suite must outlive them. The helper below binds it to a
    // plain function, giving the body without arguments that a DbStep takes.
    auto* shared = &fixture;
    const auto on = [shared] (juce::String (*body) (Fixture*)) { return [shared, body] { return body (shared); }; };

    Steps steps;
    steps.push_back (
        std::make_unique<DbStep> ("writes three User Content items to an in-memory library", on (writeThreeItems)));
    steps.push_back (std::make_unique<DbStep> ("a second filterCandidates call returns only its own slab's survivors",
                                               on (eachSlabStandsAlone)));
    steps.push_back (std::make_unique<DbStep> ("gives the items local harmony vectors and builds a one-centroid index",
                                               on (vectorsAndOneCentroidIndex)));
    steps.push_back (std::make_unique<RankedSearchStep> (
        "a reference that names its library row is left out of its own ranked results",
        [shared] (juce::String& whyNot) -> std::unique_ptr<BackgroundSearch>
        {
            // A null search together with this text makes the step's first poll fail with the
            // reason.
            whyNot = shared->missing();
            if (whyNot.isNotEmpty())
                return nullptr;
            VectorRankedLibrarySearch::Reference reference;
            // The query leaves loop_a and loop_b; with loop_a as the reference, only loop_b may
            // remain.
            reference.rowId = shared->rowidA;
            reference.mode = svsdk::SearchQuery::ZezevaruMode::harmony;
            return std::make_unique<VectorRankedLibrarySearch> (*shared->database,
                                                                shared->makeRequirements(), hiddenIncluded, reference);
        },
        [shared] (const std::vector<CloudItem>& items) { return onlyLoopB (*shared, items); }));
    return steps;
}

// Gives entries such as "1:loop_a.wav, 2:loop_b.wav" for failure messages, and an empty text for
// no items.
juce::String LibraryFilterSuite::rowidsOf (const std::vector<CloudItem>& items)
{
    juce::StringArray entries;
    for (const auto& item : items)
        entries.add (juce::String (item.getRowId()) + ":" + item.getFileName());
    return entries.joinIntoString (", ");
}

//==============================================================================
RankedSearchStep::RankedSearchStep (juce::String name, MakeSearch make, Check checkResults)
    : stepName (std::move (name)), makeSearch (std::move (make)), check (std::move (checkResults))
{
}

RankedSearchStep::~RankedSearchStep()
{
    // The destructor's body runs before the members are destroyed, so the search is gone before
    // the functions the step holds. It also covers a step that was never torn down.
    search.reset();
}

void RankedSearchStep::start()
{
    // A null result is not an error yet, as start has no way to report one; the first poll does
    // so.
    search = makeSearch (whyNoSearch);
    if (search != nullptr)
        search->start();
}

TestStep::Status RankedSearchStep::poll (int, int elapsedMs)
{
    if (search == nullptr)
    {
        failureReason = whyNoSearch.isNotEmpty() ? whyNoSearch : juce::String ("the search could not be made");
        return failed;
    }
    if (search->isComplete())
    {
        // Reading the results also clears them, so this happens once: both outcomes end the step.
        failureReason = check (search->getAndClearResults());
        return failureReason.isEmpty() ? succeeded : failed;
    }
    // Completion is tested before the limit, so a search found complete on a late poll is still
    // judged by its results.
    if (elapsedMs <= timeLimitMs)
        return running;
    failureReason = "the search did not complete";
    return failed;
}

void RankedSearchStep::tearDown()
{
    // The search works on the suite's library, so it has to be gone before the fixture is torn
    // down.
    search.reset();
}
