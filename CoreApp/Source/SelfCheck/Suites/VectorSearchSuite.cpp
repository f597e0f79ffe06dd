/*
 * Checks the clustered vector search by running it over synthetic rows whose clusters are known
 * and comparing its distances with brute-force ones. The steps share one Fixture: the first writes
 * harmony rows, commits them and builds the index, the seventh adds rhythm vectors to the same
 * items, and the steps that search those rows first ask checkFixture whether they are there. Such
 * a step takes a request from requestFor, changes a few fields to steer the search down one path,
 * and judges the result against the vectors kept in memory. A step body returns an empty string
 * for success and otherwise the reason it failed.
 */
#include "VectorSearchSuite.h"

#include "VectorRecall.h"
#include "VectorStoreSteps.h"

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlTable.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Logging/CoreLogger.h"
#include "SelfCheck/DbStep.h"
#include "Vectors/CentroidSetFile.h"
#include "Vectors/HarmonyVectorMaths.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorSearch.h"

#include <cmath>
#include <limits>

// The dimensions have to suit the generators below: rhythmCentre sizes its vectors from this
// engine, while harmonyCentre uses HarmonyVectorMaths::dimension, so the 192 here must stay equal
// to that constant.
const VectorsTable::Engine VectorSearchSuite::kTestEngine{"searchtest", "1", 192, 704};

namespace
{
using Fixture = VectorSearchSuite::Fixture;
using VectorRecall::Distances;

const juce::String suiteName{"VectorSearchSuite"};
// Some checks and requests write this number as a plain 8, and harmonyQuery picks its centre with
// seed % 8, so a different cluster count has to be changed in those places too.
constexpr int clusters = 8;

// Passed to maintain as its stop callback, so a build is not cut short by a request to stop.
bool neverStop()
{
    return false;
}

/** Whether a search distance matches a brute-force one: |s - b| <= b x relative + absolute. */
struct Tolerance
{
    float relative;
    // Keeps the check usable near zero, where the relative part shrinks to nothing: a brute
    // distance of 0 still accepts a search distance up to this value.
    float absolute;

    // With harmonyTolerance a brute distance of 2.0 allows 2.0 x 0.02 + 0.1 = 0.14 either way. A
    // NaN search distance never matches, because the comparison is then false.
    bool matches (float search, float brute) const { return std::abs (search - brute) <= brute * relative + absolute; }
};

constexpr Tolerance harmonyTolerance{0.02f, 0.1f};
// Rhythm values run into the hundreds, so the absolute part is larger than for harmony: a brute
// distance of 500 allows 5 + 1 = 6.
constexpr Tolerance rhythmTolerance{0.01f, 1.0f};
constexpr Tolerance storedFloatTolerance{0.001f, 0.001f};

/** The open database and a fixture holding the rows its steps need; otherwise the reason. */
juce::String checkFixture (const Fixture& fixture, bool needsRhythm)
{
    // Comes first because the steps dereference fixture.db as soon as this function returns an
    // empty string.
    if (auto notOpen = VectorStoreSteps::checkOpen (fixture.db.get(), suiteName); notOpen.isNotEmpty())
        return notOpen;
    const auto rows = fixture.rowids.size();
    // The ids and the vectors go to bruteForce as parallel lists, so their lengths must agree as
    // well as reach 600. The message gives the shorter length.
    if (rows < (size_t) VectorSearchSuite::libraryRows || fixture.harmonyVectors.size() != rows)
        return "the fixture holds only " + juce::String ((juce::int64) std::min (rows, fixture.harmonyVectors.size())) +
               " rows";
    // Rhythm rows are compared with the number of ids, not with 600, since the rhythm step writes
    // one vector for each id it finds.
    if (needsRhythm && fixture.rhythmVectors.size() != rows)
        return "the fixture holds only " + juce::String ((juce::int64) fixture.rhythmVectors.size()) + " rhythm rows";
    return {};
}

/** A request with every field at the suite's defaults over all of the fixture's rows. */
VectorSearch::Request requestFor (const Fixture& fixture, VectorFeature feature, std::vector<float> query)
{
    VectorSearch::Request request;
    request.engine = fixture.engineId;
    request.feature = feature;
    request.query = std::move (query);
    request.allowedRowids = fixture.rowids;
    // These defaults do not suit each step as they stand. All 600 rows fall under the small-set
    // limit of 2000, so steps that want clusters probed set that limit to 0, and 32 clusters is
    // more than the eight that exist, so they lower that as well.
    request.minClusters = 32;
    request.minRows = 250;
    request.smallSetLimit = 2000;
    request.window = {-6, 6};
    return request;
}

/** The store and the search over the fixture's database, for one step body. */
struct Search
{
    explicit Search (SqliteDB& db) : vectors (db), search (vectors, db) {}

    // Must stay declared before search: members are built in declaration order, and search is
    // constructed from a reference to vectors.
    VectorsTable vectors;
    VectorSearch search;
};

Distances harmonyBrute (const Fixture& fixture, const std::vector<float>& query,
                        HarmonyVectorMaths::TransposeWindow window)
{
    // Turns the query instead of the rows, so a single list of turned queries serves the whole
    // library. The window has to be the one given to the search, or the two sides would compare
    // different transpositions.
    return VectorRecall::bruteForce (fixture.rowids, fixture.harmonyVectors,
                                     VectorRecall::queryTurnsWithin (query, window));
}

Distances rhythmBrute (const Fixture& fixture, const std::vector<float>& query)
{
    // The query is the sole entry in the list, because rhythm vectors have no transpositions to
    // try.
    return VectorRecall::bruteForce (fixture.rowids, fixture.rhythmVectors, {query});
}

juce::String noBruteForceDistance (juce::int64 rowid)
{
    return "rowid " + juce::String (rowid) + " has no brute-force distance";
}

/** One query with every cluster probed: each row exact, matching brute force, the top 50 agreeing. */
juce::String probeEveryCluster (VectorSearch& search, const VectorSearch::Request& request, const Distances& brute,
                                Tolerance tolerance, int queryNumber)
{
    const auto result = search.search (request);
    if (result.error.isNotEmpty() || ! result.usedIndex)
        return "search failed: " + result.describe();
    // With all eight clusters probed nothing may be left with a coarse distance, so the exact
    // count must equal the number of allowed rows, 600 for the full fixture.
    if (result.exact != (juce::int64) request.allowedRowids.size() || result.coarse != 0 || result.clustersProbed != 8)
        return "not every row was scored exactly: " + result.describe();
    // Walks the brute-force distances rather than the search result, so a row that the search
    // dropped is noticed.
    for (const auto& [rowid, bruteDistance] : brute)
    {
        const auto found = result.distances.find (rowid);
        if (found == result.distances.end())
            return "rowid " + juce::String (rowid) + " has no distance";
        if (! tolerance.matches (found->second, bruteDistance))
            return "rowid " + juce::String (rowid) + ": search " + juce::String (found->second) + " vs brute " +
                   juce::String (bruteDistance);
    }
    const auto hits =
        VectorRecall::topOverlap (VectorRecall::ranked (brute), VectorRecall::ranked (result.distances), 50);
    // Two of the fifty may differ: distances that pass the tolerance can still swap neighbouring
    // rows across the cut at 50.
    if (hits < 48)
        return "top 50 agree on only " + juce::String (hits) + " rows for query " + juce::String (queryNumber);
    return {};
}

/** Two clusters probed, no exact-row minimum: no row lost, every coarse distance behind every
    exact one; the recall@10 is logged, not judged. */
juce::String probeTwoClusters (VectorSearch& search, VectorSearch::Request request, const Distances& brute,
                               Tolerance tolerance, bool boundExactRows, const juce::String& logPrefix)
{
    // The request is taken by value, so these overrides stay in this call. A limit of 0 keeps the
    // search on the clusters, and a row minimum of 0 keeps it from probing past the two asked for.
    request.smallSetLimit = 0;
    request.minClusters = 2;
    request.minRows = 0;
    const auto result = search.search (request);
    if (result.error.isNotEmpty() || result.clustersProbed != 2)
        return "probe count wrong: " + result.describe();
    // A row in an unprobed cluster must still come back with a coarse distance, so the two counts
    // together have to cover the whole allowed set.
    if (result.exact + result.coarse != (juce::int64) request.allowedRowids.size())
        return "rows went missing: " + result.describe();
    // The 600 rows are spread evenly over eight centres, 75 each, so two clusters hold about 150.
    // The bounds allow half of that to one and a half times it, because a noisy row may be
    // assigned to another centre.
    if (boundExactRows && (result.exact < 75 || result.exact > 225))
        return "two clusters should hold roughly 150 rows, exact " + juce::String (result.exact);

    float maxExact = 0.0f;
    // Starts at infinity so that a result without coarse distances passes the comparison after the
    // loop.
    auto minCoarse = std::numeric_limits<float>::infinity();
    for (const auto& [rowid, distance] : result.distances)
    {
        const auto found = brute.find (rowid);
        if (found == brute.end())
            return noBruteForceDistance (rowid);
        // The result does not mark which distances are exact, so agreement with brute force
        // decides: a distance within tolerance counts as exact, any other as coarse.
        if (tolerance.matches (distance, found->second))
            maxExact = std::max (maxExact, distance);
        else
            minCoarse = std::min (minCoarse, distance);
    }
    // Equality fails too. A largest exact distance of 0.9 with a smallest coarse one of 1.1
    // passes, but 1.1 against 1.1 does not, since the coarse row would no longer rank behind.
    if (maxExact >= minCoarse)
        return "a coarse distance " + juce::String (minCoarse) + " undercuts an exact one " + juce::String (maxExact);

    const auto hits =
        VectorRecall::topOverlap (VectorRecall::ranked (brute), VectorRecall::ranked (result.distances), 10);
    SV_CORE_LOG (info, logPrefix + juce::String (hits) + "/10, " + result.describe());
    return {};
}

/** Installs the eight centres of the feature as a k 8 set of the test engine; its id. */
int installCentres (VectorsTable& vectors, VectorFeature feature, std::vector<float> (*centre) (int))
{
    CentroidSet set;
    set.engine = VectorSearchSuite::kTestEngine;
    set.feature = feature;
    set.k = clusters;
    set.fileVersion = 1;
    // Appends the centres in cluster order, so cluster c starts at float c x dimension. Eight
    // harmony centres make 8 x 192 = 1536 floats, eight rhythm centres 8 x 704 = 5632.
    for (int c = 0; c < clusters; ++c)
    {
        const auto values = centre (c);
        set.centroids.insert (set.centroids.end(), values.begin(), values.end());
    }
    // Both callers run this inside their open transaction and keep the id in the fixture, where
    // buildIndex later compares it with the set the index moved to.
    return vectors.installCentroidSet (set).centroidSet;
}

/** One maintenance slice, which must move the index to the set with every fixture row, then
    the audit. */
juce::String buildIndex (VectorClusterIndex& index, const Fixture& fixture, int set, const juce::String& failure)
{
    // There is no loop around this call: a single slice has to take in all the rows, and a build
    // that needs a second one counts as a failure.
    const auto progress = index.maintain (fixture.engineId, {10000, 5000}, neverStop);
    if (! progress.moved || progress.toSet != set || progress.rows != (juce::int64) fixture.rowids.size())
        return failure + progress.describe();
    // A finished move does not prove that the index agrees with the rows, so the audit runs after
    // it.
    if (const auto report = index.check(); ! report.consistent())
        return "the index is not consistent: " + report.describe();
    return {};
}

juce::String buildHarmonyLibrary (Fixture& fixture)
{
    if (auto notOpen = VectorStoreSteps::checkOpen (fixture.db.get(), suiteName); notOpen.isNotEmpty())
        return notOpen;
    auto& db = *fixture.db;
    VectorsTable vectors (db);
    VectorClusterIndex index (vectors, db);
    // The fixed seed gives the same vectors in each run. A row draws one number per value for
    // noise and then one for its turn, so adding or reordering draws changes all the rows that
    // follow.
    juce::Random random (42);
    {
        VectorStoreSteps::StepTransaction transaction (db);
        // Needed before the first row is written, as the id goes into each vector write and later
        // into the build and the search requests.
        fixture.engineId = vectors.engineId (VectorSearchSuite::kTestEngine);

        fixture.harmonySet = installCentres (vectors, VectorFeature::harmony, VectorSearchSuite::harmonyCentre);

        // Rowids run from 9001 to 9600, and o % clusters deals the centres out in turn: 9001 gets
        // centre 0, 9008 centre 7 and 9009 centre 0 again.
        for (int o = 0; o < VectorSearchSuite::libraryRows; ++o)
        {
            const auto rowid = VectorSearchSuite::firstRowid + o;
            auto v = VectorSearchSuite::harmonyCentre (o % clusters);
            // nextFloat lies in 0 to just under 1, so the noise added to a value runs from -0.25
            // to just under 0.25.
            for (auto& value : v)
                value = (random.nextFloat() * 0.5f + (-0.25f)) + value;
            // Replaces v with the turned vector before it is written or remembered, so the
            // database and the brute-force side hold the same values.
            v = HarmonyVectorMaths::rotate (v, random.nextInt (12));
            const juce::Uuid uuid;

            SqlScopedStatement insert (db, "INSERT INTO CLOUDITEMS (rowid, itemuuid, name, isDirectory, syncFlag) "
                                           "VALUES (?, ?, 'x', 0, 0)");
            insert->bind (1, rowid);
            insert->bind (2, uuid);
            // A row already there under the id counts as a step that changed nothing.
            if (! insert->step() || insert->hasError() || insert->getNumRowsChanged() != 1)
                return "could not insert item " + juce::String (rowid);

            VectorsTable::ServerVector written;
            written.feature = VectorFeature::harmony;
            written.status = VectorsTable::ok;
            written.digest = "d" + juce::String (rowid);
            // Has to be a copy: v is moved into the fixture a few lines further down, after the
            // write.
            written.data = v;
            vectors.writeServerVectors (rowid, uuid, fixture.engineId, {written});

            // The three lists grow together, so one index names the same item in each.
            // addRhythmRows and the brute-force comparison depend on that.
            fixture.rowids.push_back (rowid);
            fixture.uuids.push_back (uuid);
            fixture.harmonyVectors.push_back (std::move (v));
        }
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }

    // Runs after the transaction's scope has ended, so the index is built from committed rows.
    return buildIndex (index, fixture, fixture.harmonySet, "the first build went wrong: ");
}

juce::String harmonyEveryCluster (Fixture& fixture)
{
    if (auto unusable = checkFixture (fixture, false); unusable.isNotEmpty())
        return unusable;
    Search search (*fixture.db);
    // Query i is a noisy copy of centre i turned by i semitones, so the five queries start from
    // five different centres and five different turns.
    for (int i = 0; i < 5; ++i)
    {
        auto request = requestFor (fixture, VectorFeature::harmony, VectorSearchSuite::harmonyQuery (i));
        request.smallSetLimit = 0;
        request.minClusters = 8;
        // The window repeats the one requestFor sets. From -6 to 6 it spans the whole octave, so a
        // row is reachable whatever random turn it was stored with.
        if (auto failed = probeEveryCluster (search.search, request, harmonyBrute (fixture, request.query, {-6, 6}),
                                             harmonyTolerance, i);
            failed.isNotEmpty())
            return failed;
    }
    return {};
}

juce::String harmonyTwoClusters (Fixture& fixture)
{
    if (auto unusable = checkFixture (fixture, false); unusable.isNotEmpty())
        return unusable;
    Search search (*fixture.db);
    const auto request = requestFor (fixture, VectorFeature::harmony, VectorSearchSuite::harmonyQuery (3));
    return probeTwoClusters (search.search, request, harmonyBrute (fixture, request.query, {-6, 6}), harmonyTolerance,
                             true, "VectorSearchSuite: two of eight clusters probed, recall@10 ");
}

juce::String exactRowsExtendProbing (Fixture& fixture)
{
    if (auto unusable = checkFixture (fixture, false); unusable.isNotEmpty())
        return unusable;
    Search search (*fixture.db);
    auto request = requestFor (fixture, VectorFeature::harmony, VectorSearchSuite::harmonyQuery (1));
    request.smallSetLimit = 0;
    request.minClusters = 1;
    // At about 75 rows a cluster the exact count grows 75, 150, 225, so the minimum of 200 should
    // be met at the third cluster although just one was asked for.
    request.minRows = 200;
    const auto result = search.search.search (request);
    if (result.error.isNotEmpty() || result.clustersProbed < 3 || result.exact < 200)
        return "probing stopped early: " + result.describe();
    // The other side of the same rule: if all eight were probed, the row minimum would not have
    // ended the probing.
    if (result.clustersProbed == clusters)
        return "probing did not stop once 200 rows were exact: " + result.describe();
    return {};
}

juce::String smallSetFromRows (Fixture& fixture)
{
    if (auto unusable = checkFixture (fixture, false); unusable.isNotEmpty())
        return unusable;
    Search search (*fixture.db);
    auto request = requestFor (fixture, VectorFeature::harmony, VectorSearchSuite::harmonyQuery (2));
    request.allowedRowids.assign (fixture.rowids.begin(), fixture.rowids.begin() + 40);
    // No fixture row has rowid 1, as they start at 9001. The search must leave it out, so 41
    // allowed ids give 40 exact rows and no distance for id 1.
    request.allowedRowids.push_back (1);
    request.smallSetLimit = 2000;
    const auto result = search.search.search (request);
    if (result.error.isNotEmpty() || result.usedIndex || result.exact != 40 || result.distances.count (1) != 0)
        return "small set path wrong: " + result.describe();
    const auto brute = harmonyBrute (fixture, request.query, {-6, 6});
    for (const auto& [rowid, distance] : result.distances)
    {
        const auto found = brute.find (rowid);
        if (found == brute.end())
            return noBruteForceDistance (rowid);
        // This path reads the stored floats, so the tolerance is much tighter: a brute distance of
        // 2.0 allows 0.003 here, against 0.14 for the probed harmony search.
        if (! storedFloatTolerance.matches (distance, found->second))
            return "rowid " + juce::String (rowid) + " is not the float32 distance: " + juce::String (distance) +
                   " vs " + juce::String (found->second);
    }
    return {};
}

juce::String windowGatesRotations (Fixture& fixture)
{
    if (auto unusable = checkFixture (fixture, false); unusable.isNotEmpty())
        return unusable;
    Search search (*fixture.db);
    auto fullRequest = requestFor (fixture, VectorFeature::harmony, VectorSearchSuite::harmonyQuery (4));
    fullRequest.smallSetLimit = 0;
    fullRequest.minClusters = 8;
    // A copy of the finished request, so the two searches differ in nothing but the window and any
    // change in the result comes from it.
    auto windowedRequest = fullRequest;
    windowedRequest.window = {-2, 3};
    const auto full = search.search.search (fullRequest);
    const auto windowed = search.search.search (windowedRequest);
    // The window may change which rotations are scored but not which clusters are chosen, so both
    // counts have to be the same in the two searches.
    if (windowed.error.isNotEmpty() || windowed.clustersProbed != full.clustersProbed || windowed.exact != full.exact)
        return "the window changed what was probed: " + windowed.describe() + " vs " + full.describe();

    const auto brute = harmonyBrute (fixture, fullRequest.query, windowedRequest.window);
    int grown = 0;
    for (const auto& [rowid, distance] : windowed.distances)
    {
        const auto found = brute.find (rowid);
        if (found == brute.end())
            return noBruteForceDistance (rowid);
        if (! harmonyTolerance.matches (distance, found->second))
            return "rowid " + juce::String (rowid) + ": windowed search " + juce::String (distance) + " vs brute " +
                   juce::String (found->second);
        const auto unwindowed = full.distances.find (rowid);
        if (unwindowed == full.distances.end())
            return "rowid " + juce::String (rowid) + " has no distance in the full search";
        // Fewer allowed turns can shut out a row's best one and raise its distance. The margin of
        // 0.1 keeps small rounding differences from counting as growth.
        if (distance > unwindowed->second + 0.1f)
            ++grown;
    }
    // The window of -2 to 3 admits six of the twelve turns, so roughly half of the randomly turned
    // rows should lose their best one. No growth at all means the window had no effect.
    if (grown == 0)
        return "no row's distance grew under the window; the rows sit at random transpositions so some must";
    return {};
}

juce::String addRhythmRows (Fixture& fixture)
{
    if (auto notOpen = VectorStoreSteps::checkOpen (fixture.db.get(), suiteName); notOpen.isNotEmpty())
        return notOpen;
    auto& db = *fixture.db;
    VectorsTable vectors (db);
    VectorClusterIndex index (vectors, db);
    juce::Random random (43);
    {
        VectorStoreSteps::StepTransaction transaction (db);
        fixture.rhythmSet = installCentres (vectors, VectorFeature::rhythm, VectorSearchSuite::rhythmCentre);

        // Taking the shorter list keeps both index lookups in the loop within bounds, and makes
        // the loop write nothing when the first step left no rows.
        const auto rows = std::min (fixture.rowids.size(), fixture.uuids.size());
        for (size_t o = 0; o < rows; ++o)
        {
            auto v = VectorSearchSuite::rhythmCentre ((int) (o % clusters));
            VectorSearchSuite::addRhythmNoise (v, random);
            VectorsTable::ServerVector written;
            written.feature = VectorFeature::rhythm;
            written.status = VectorsTable::ok;
            written.digest = "r" + juce::String (fixture.rowids[o]);
            written.data = v;
            // Uses the rowid, uuid and engine of the harmony write, so the rhythm vector joins an
            // existing item and no new CLOUDITEMS row is needed.
            vectors.writeServerVectors (fixture.rowids[o], fixture.uuids[o], fixture.engineId, {written});
            // Appended in rowid order, so rhythmVectors[o] belongs to rowids[o], as rhythmBrute
            // needs.
            fixture.rhythmVectors.push_back (std::move (v));
        }
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }

    return buildIndex (index, fixture, fixture.rhythmSet, "the rhythm build went wrong: ");
}

/** A noisy copy of rhythm centre c, the noise seeded with seed; never transposed. */
std::vector<float> rhythmQuery (int c, int seed)
{
    auto query = VectorSearchSuite::rhythmCentre (c);
    juce::Random random (seed);
    VectorSearchSuite::addRhythmNoise (query, random);
    return query;
}

juce::String rhythmEveryCluster (Fixture& fixture)
{
    if (auto unusable = checkFixture (fixture, true); unusable.isNotEmpty())
        return unusable;
    Search search (*fixture.db);
    for (int f = 0; f < 5; ++f)
    {
        // The noise seeds 100 to 104 differ from the 43 used for the rows, so a query is not built
        // from the rows' own noise sequence.
        auto request = requestFor (fixture, VectorFeature::rhythm, rhythmQuery (f, f + 100));
        request.smallSetLimit = 0;
        request.minClusters = 8;
        if (auto failed =
                probeEveryCluster (search.search, request, rhythmBrute (fixture, request.query), rhythmTolerance, f);
            failed.isNotEmpty())
            return failed;
    }
    return {};
}

juce::String rhythmTwoClusters (Fixture& fixture)
{
    if (auto unusable = checkFixture (fixture, true); unusable.isNotEmpty())
        return unusable;
    Search search (*fixture.db);
    const auto request = requestFor (fixture, VectorFeature::rhythm, rhythmQuery (3, 103));
    // Passes false for boundExactRows, so the 75 to 225 range that the harmony step enforces is
    // not applied to rhythm.
    return probeTwoClusters (search.search, request, rhythmBrute (fixture, request.query), rhythmTolerance, false,
                             "VectorSearchSuite: rhythm, two of eight clusters probed, recall@10 ");
}
} // namespace

VectorSearchSuite::VectorSearchSuite() = default;

VectorSearchSuite::VectorSearchSuite (juce::String name) : databaseName (std::move (name)) {}

VectorSearchSuite::~VectorSearchSuite()
{
    // Called from a destructor, this runs the version in this class, even if a derived class
    // overrides it.
    tearDownFixture();
}

void VectorSearchSuite::setUpFixture()
{
    // Releases an earlier database before one of the same name is opened. A shared-cache in-memory
    // database lives as long as a connection to it is open, so old rows could otherwise reappear.
    fixture = Fixture();
    fixture.db = std::make_unique<SqliteDB> (false);
    if (const auto opened = fixture.db->openInMemoryDatabase (databaseName); opened.failed())
    {
        SV_CORE_LOG (warn, "VectorSearchSuite: could not open an in-memory database: " + opened.getErrorMessage());
        // Leaves without making CLOUDITEMS. The steps learn of the failure through checkOpen, not
        // from this method.
        return;
    }
    // Holds just the columns that the insert in buildHarmonyLibrary names; the rowid it also sets
    // is SQLite's own. A new column in that insert has to be added here as well.
    SqlTable items (*fixture.db, "CLOUDITEMS");
    items.addColumn ("itemuuid", "BLOB", false);
    items.addColumn ("name", "TEXT", false);
    items.addColumn ("isDirectory", "INTEGER DEFAULT 0", false);
    items.addColumn ("syncFlag", "INTEGER DEFAULT 0", false);
    [[maybe_unused]] const auto created = items.createIfNotExists();
}

void VectorSearchSuite::tearDownFixture()
{
    fixture = Fixture();
}

TestSuite::Steps VectorSearchSuite::createSteps()
{
    // Points at the member itself, not at its contents, so steps created before setUpFixture still
    // see the rows it leads to. The suite has to outlive its steps.
    auto* shared = &fixture;
    const auto on = [shared] (juce::String (*body) (Fixture&)) { return [shared, body] { return body (*shared); }; };
    const auto recall = [] (VectorFeature feature) { return [feature] { return recallOnRealLibrary (feature); }; };

    Steps steps;
    const auto add = [&steps] (const char* name, DbStep::Body body)
    { steps.push_back (std::make_unique<DbStep> (name, std::move (body))); };
    // The order of the list matters: this step fills the fixture that the next five search, and
    // the seventh adds what the two rhythm searches need.
    add ("builds a library of 600 rows around eight centroids", on (buildHarmonyLibrary));
    add ("probing every cluster reproduces brute force", on (harmonyEveryCluster));
    add ("a partial probe scores the probed clusters exactly and ranks the rest behind them", on (harmonyTwoClusters));
    add ("the exact-wanted count extends probing past nprobe", on (exactRowsExtendProbing));
    add ("a small gathered set is scored from the rows, exactly", on (smallSetFromRows));
    add ("a narrowed transposition window gates the rotations the exact stage scores", on (windowGatesRotations));
    add ("adds rhythm rows to the same items around eight rhythm centroids", on (addRhythmRows));
    add ("rhythm: probing every cluster reproduces brute force", on (rhythmEveryCluster));
    add ("rhythm: a partial probe scores the probed clusters exactly and ranks the rest behind them",
         on (rhythmTwoClusters));
    // These two take no fixture, so they do not depend on the steps before them.
    add ("recall on a real library, harmony (SV_VECTOR_TEST_DB)", recall (VectorFeature::harmony));
    add ("recall on a real library, rhythm (SV_VECTOR_TEST_DB)", recall (VectorFeature::rhythm));
    return steps;
}

std::vector<float> VectorSearchSuite::harmonyCentre (int c)
{
    std::vector<float> centre ((size_t) HarmonyVectorMaths::dimension);
    // Blocks of 16 values share a pitch-class term. For c = 1 and j = 16 that is 2 x 0.2 = 0.4,
    // plus 250 % 101 = 48 hundredths, giving 0.88. The first term of cluster c + 1 is that of
    // cluster c moved by one block, so the second term is what sets the centres apart beyond such
    // a move.
    for (int j = 0; j < HarmonyVectorMaths::dimension; ++j)
        centre[(size_t) j] = (float) ((c + j / 16) % 12) * 0.2f + (float) ((11 * j + 37 * c + 37) % 101) / 100.0f;
    return centre;
}

std::vector<float> VectorSearchSuite::harmonyQuery (int seed)
{
    auto query = harmonyCentre (seed % 8);
    juce::Random random (seed);
    // The noise has the same span as that of the library rows and, as there, goes on before the
    // turn.
    for (auto& value : query)
        value = (random.nextFloat() * 0.5f + (-0.25f)) + value;
    return HarmonyVectorMaths::rotate (query, seed % 12);
}

std::vector<float> VectorSearchSuite::rhythmCentre (int c)
{
    std::vector<float> centre ((size_t) kTestEngine.rhythmDimension);
    // For c = 1 and j = 64 the block term is 2 x 25 = 50 and the pattern 554 % 331 - 30 = 193,
    // giving 243. Values lie between -30 and 550, so noise of 10 is small beside them.
    for (int j = 0; j < kTestEngine.rhythmDimension; ++j)
        centre[(size_t) j] = (float) ((c + j / 64) % 11) * 25.0f + (float) (((7 * j + 53 * c + 53) % 331) - 30);
    return centre;
}

void VectorSearchSuite::addRhythmNoise (std::vector<float>& vector, juce::Random& random)
{
    // Draws one number per value from the caller's generator, which therefore carries on from
    // there for the next row.
    for (auto& value : vector)
        value = (random.nextFloat() * 20.0f + (-10.0f)) + value;
}
