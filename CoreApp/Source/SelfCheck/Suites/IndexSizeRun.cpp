/*
 * Takes one library size through a chain of phases in which each works on the database the
 * previous one left. A phase changes rows or centroid sets, restarts the ledger, runs the
 * maintenance and copies the ledger's figures into the result. The restart has to stand between
 * the change and the maintenance, or the holds of the writing would count as maintenance. The
 * search comes last because it needs the cluster counts noted after the move. A non-empty text
 * from any phase ends the chain at once.
 */
#include "IndexSizeRun.h"

#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorSearch.h"
#include "Vectors/VectorsTable.h"

using namespace VectorIndexBenchmark;

namespace
{
struct TopUp
{
    const char* name;
    // An item brings one row for each of the two features, so 300 items mean 600 rows to top up.
    int items;
};

// Run in this order; after them an index holds N + 1300 items per feature.
constexpr TopUp topUps[] = {{"nothing new", 0}, {"+300 items", 300}, {"+1000 items", 1000}};

constexpr VectorFeature bothFeatures[] = {VectorFeature::harmony, VectorFeature::rhythm};

double secondsSince (double startMs)
{
    return (juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0;
}

// A feature with no entry gets zeros. Using find leaves the ledger as it is, where the map's
// operator[] would add an entry.
HoldLedger::Totals totalsOf (const HoldLedger& ledger, VectorFeature feature)
{
    const auto found = ledger.byFeature.find (feature);
    return found != ledger.byFeature.end() ? found->second : HoldLedger::Totals{};
}
} // namespace

IndexSizeRun::IndexSizeRun (int size, const CentroidSet& harmony, const CentroidSet& rhythm,
                            const std::vector<CentroidSet>& larger, const Console& sessionConsole,
                            const juce::File& databaseFile)
    : n (size), harmonySet (harmony), rhythmSet (rhythm), largerSets (larger), console (sessionConsole),
      database (databaseFile), vectors (harmony, rhythm)
{
    result.n = size;
}

// Takes a sample at the moment of the call. The peak is the largest sample, so growth that comes
// and goes between two calls does not show.
void IndexSizeRun::notePeak()
{
    juce::int64 bytes = 0;
    for (const auto& file : database.files())
        bytes += file.getSize();
    result.peakDiskBytes = std::max (result.peakDiskBytes, bytes);
}

// Both features must have one row for each item written so far, none of them unassigned or dirty.
// With n = 10000 that is 10000 + 0 + 300 + 1000 = 11300 rows each after the top-ups. The failure
// text follows the feature's name in the message.
juce::String IndexSizeRun::checkComplete (const juce::String& failure)
{
    for (const auto feature : bothFeatures)
    {
        const auto state = database.state (feature);
        if (state.rows != database.itemsWritten || state.unassigned != 0 || state.dirty != 0)
            return toString (feature) + failure + state.describe();
    }
    return {};
}

juce::String IndexSizeRun::buildAndMeasure()
{
    const juce::String prefix = "N=" + juce::String (n) + ": ";

    if (auto opened = database.open (ledger); opened.isNotEmpty())
        return opened;

    bool bothInserted = false;
    {
        SqlScopedTransaction transaction (database.getDatabase());
        auto& store = database.getVectors();
        database.engine = store.engineId (VectorsTable::serverZezevaru);
        // When the harmony set was already there, the rhythm set is not tried; the run ends either
        // way.
        bothInserted = store.installCentroidSet (harmonySet).inserted && store.installCentroidSet (rhythmSet).inserted;
    }
    if (! bothInserted)
        return "a centroid set was already in a new database";

    const double writeStart = juce::Time::getMillisecondCounterHiRes();
    database.writeItems (vectors, n, 1000);
    result.writeSeconds = secondsSince (writeStart);
    console.say (prefix + "wrote " + juce::String (n) + " items' vectors in " + juce::String (result.writeSeconds, 1) +
                 " s");

    // Drops the holds noted while the items were written, so that the longest hold is the build's
    // own.
    ledger.restart();
    const auto build = database.maintain (BenchmarkDatabase::noLimit);
    result.buildSeconds = build.seconds;
    result.buildLongestHoldMs = ledger.all.longestMs;
    notePeak();
    console.say (prefix + "index built in " + juce::String (result.buildSeconds, 1) + " s, longest hold " +
                 juce::String (result.buildLongestHoldMs, 1) + " ms");

    // The state is read once for two uses, the completeness check and the cluster sizes. No top-up
    // has run yet, so n is the full row count.
    for (const auto feature : bothFeatures)
    {
        const auto state = database.state (feature);
        if (state.rows != n || state.unassigned != 0 || state.dirty != 0)
            return "the build left the " + toString (feature) + " index incomplete: " + state.describe();
        result.clusters[feature] = {state.used, state.median, state.largest};
    }

    for (const auto& topUp : topUps)
    {
        Measurement measurement;
        measurement.name = topUp.name;
        // Taken before the write: with n = 10000 the three top-ups note 10000, 10000 and 10300.
        measurement.itemsBefore = database.itemsWritten;
        database.writeItems (vectors, topUp.items, 50);
        ledger.restart();
        // Makes the next maintenance look for unassigned rows again in every feature.
        database.getIndex().newRowsWritten = true;
        // Unlike the build and the move this call has a limit, so it may come back cut short.
        measurement.maintenance = database.maintain (600.0);
        for (const auto feature : bothFeatures)
            measurement.holds[feature] = totalsOf (ledger, feature);
        // Stored before the checks below, so a top-up that fails them still appears in the result.
        result.topUps.push_back (measurement);
        notePeak();

        if (ledger.problem.isNotEmpty())
            return ledger.problem;
        const auto& maintenance = measurement.maintenance;
        // For "+300 items" this expects 600 rows and for "nothing new" 0. A maintenance that was
        // cut short is let through, as its count may rightly be lower.
        if (! maintenance.cutShort && maintenance.toppedUp != 2 * topUp.items)
            return measurement.name + " topped up " + juce::String (maintenance.toppedUp) + " rows, expected " +
                   juce::String (2 * topUp.items);
        console.say (prefix + measurement.name + ": " + juce::String (maintenance.seconds, 2) +
                     " s, longest hold harmony " +
                     juce::String (measurement.holds[VectorFeature::harmony].longestMs, 1) + " ms, rhythm " +
                     juce::String (measurement.holds[VectorFeature::rhythm].longestMs, 1) + " ms");
    }

    // Also catches what a top-up that was cut short left undone, since the loop above lets that
    // pass.
    if (auto incomplete = checkComplete (" index is not complete after the top-ups: "); incomplete.isNotEmpty())
        return incomplete;

    {
        SqlScopedTransaction transaction (database.getDatabase());
        for (const auto& set : largerSets)
            database.getVectors().installCentroidSet (set);
    }
    // The larger sets went in through the store and not through the index, so what the index has
    // cached must go before the maintenance that moves to them.
    database.getIndex().invalidateCache();
    ledger.restart();
    // This one call both moves the rows to the larger sets and drops the old ones, so the time for
    // dropping is part of the move's.
    const auto move = database.maintain (BenchmarkDatabase::noLimit);
    result.moveSeconds = move.seconds;
    result.moveLongestHoldMs = ledger.all.longestMs;
    result.longestHoldIs = ledger.all.longestIs;
    result.moveHolds = ledger.all.holds;
    result.dropOldSetsMs = ledger.all.phase ("vector.dropSet").ms;
    notePeak();

    auto& store = database.getVectors();
    for (const auto feature : bothFeatures)
    {
        // Stays 0 when the feature has no active set or the active one is not in the store's list.
        int k = 0;
        if (const auto active = store.activeCentroidSet (database.engine, feature); active.has_value())
            for (const auto& info : store.centroidSetsFor (database.engine, feature))
                if (info.centroidSet == *active)
                    k = info.k;
        result.clustersAfterMove[feature] = k;
        const auto state = database.state (feature);
        if (state.rows != database.itemsWritten || state.unassigned != 0 || state.dirty != 0)
            return toString (feature) + " index is not complete after the move: " + state.describe();
    }
    console.say (prefix + "moved to " + juce::String (result.clustersAfterMove[VectorFeature::harmony]) + " / " +
                 juce::String (result.clustersAfterMove[VectorFeature::rhythm]) + " clusters in " +
                 juce::String (result.moveSeconds, 1) + " s, " + juce::String (result.moveHolds) + " holds, longest " +
                 juce::String (result.moveLongestHoldMs, 1) + " ms (" + result.longestHoldIs +
                 "), dropping the old sets took " + juce::String (result.dropOldSetsMs, 1) + " ms");
    return measureSearches (prefix);
}

juce::String IndexSizeRun::measureSearches (const juce::String& prefix)
{
    VectorSearch search (database.getVectors(), database.getDatabase());
    for (const auto feature : bothFeatures)
    {
        const auto dimension = feature == VectorFeature::harmony ? VectorsTable::serverZezevaru.harmonyDimension
                                                                 : VectorsTable::serverZezevaru.rhythmDimension;
        // The rows are read before the measuring call, outside whatever it times.
        const auto rows = VectorRecall::readMeasuredRows (database.getDatabase(), database.engine, feature, dimension);
        // Called through the member, so a replacement set by a test is used here. The k is the one
        // noted after the move.
        const auto measured = measureSearch (search, database.engine, feature, rows, result.clustersAfterMove[feature]);
        if (measured.error.isNotEmpty())
            return measured.error;
        result.searches[feature] = measured;
        // The shared description without its leading row count.
        console.say (prefix + "search " + toString (feature) + ": " +
                     measured.describe().fromFirstOccurrenceOf (" rows, ", false, false));
    }
    return {};
}
