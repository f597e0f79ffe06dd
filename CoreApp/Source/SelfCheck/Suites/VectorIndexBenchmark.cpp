/*
 * Fills, maintains and observes a temporary vector database for the index benchmark. A caller
 * opens the database with a ledger, sets the engine id, writes items drawn from the synthetic
 * sources and then runs maintenance until the index has nothing left to do. The connection reports
 * its write-lock holds through a callback to the ledger, which sums them and charges top-up holds
 * to a feature, while the cluster figures are read back by SQL. Measurements that are to be kept
 * apart need a restart of the ledger between them.
 */
#include "VectorIndexBenchmark.h"

#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Databases/Sqlite/SqlTable.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorsTable.h"

#include <cmath>
#include <iostream>

namespace VectorIndexBenchmark
{
namespace
{
double nowMs()
{
    return juce::Time::getMillisecondCounterHiRes();
}
} // namespace

//==============================================================================
Console::Console() : Console (nowMs(), nowMs, std::cout) {}

Console::Console (double start, Clock clockToUse, std::ostream& output)
    : startMs (start), clock (std::move (clockToUse)), out (&output)
{
}

juce::String Console::format (const juce::String& text) const
{
    // Both times are milliseconds: a start of 1000 and a clock at 13300 give 12.3, padded with
    // three spaces.
    const double seconds = (clock() - startMs) / 1000.0;
    return "[bench " + juce::String (seconds, 1).paddedLeft (' ', 7) + " s] " + text;
}

void Console::say (const juce::String& text) const
{
    write (format (text) + "\n");
}

void Console::write (const juce::String& text) const
{
    *out << text.toStdString();
    out->flush();
}

//==============================================================================
SyntheticVectors::Source::Source (const CentroidSet& centroidSet)
    : set (&centroidSet), dimension ((size_t) std::max (0, centroidSet.dimension()))
{
    for (int c = 0; c < centroidSet.k && dimension > 0; ++c)
    {
        const auto* centroid = centroidSet.centroids.data() + (size_t) c * dimension;
        double squares = 0.0;
        for (size_t i = 0; i < dimension; ++i)
            squares += (double) centroid[i] * (double) centroid[i];
        // For a centroid of {3, 4} the squares sum to 25, their mean is 12.5 and its root about
        // 3.54, so the spread is about 0.177.
        spread.push_back ((float) std::sqrt (squares / (double) dimension) * 0.05f);
    }
}

std::vector<float> SyntheticVectors::Source::next (juce::Random& random) const
{
    // The set needs at least one centroid, since nextInt takes a limit above 0. One draw picks the
    // centroid and one follows for each value; a change in that order changes the vectors that
    // come after.
    const int c = random.nextInt (set->k);
    const auto* centroid = set->centroids.data() + (size_t) c * dimension;
    std::vector<float> values (dimension);
    for (size_t i = 0; i < dimension; ++i)
    {
        const float u = random.nextFloat();
        // u lies in [0, 1), so the offset runs from minus the spread to just under plus the
        // spread: 0.75 gives half the spread.
        values[i] = (2.0f * u - 1.0f) * spread[(size_t) c] + centroid[i];
    }
    return values;
}

SyntheticVectors::SyntheticVectors (const CentroidSet& harmonySet, const CentroidSet& rhythmSet)
    : harmony (harmonySet), rhythm (rhythmSet)
{
}

//==============================================================================
void HoldLedger::Totals::add (const SqlLockTimings::Hold& hold)
{
    ++holds;
    totalMs += hold.heldMs;
    // A hold of 0 ms never becomes the longest, so longestIs stays empty until a hold has taken
    // time.
    if (hold.heldMs > longestMs)
    {
        longestMs = hold.heldMs;
        longestIs = hold.purpose;
    }
    for (const auto& [name, work] : hold.work)
    {
        auto& sum = phases[name];
        sum.ms += work.ms;
        sum.calls += work.calls;
        sum.items += work.items;
        sum.bytes += work.bytes;
    }
}

SqlLockTimings::Work HoldLedger::Totals::phase (const juce::String& name) const
{
    const auto found = phases.find (name);
    return found != phases.end() ? found->second : SqlLockTimings::Work{};
}

void HoldLedger::restart()
{
    all = {};
    byFeature.clear();
    currentFeature = VectorFeature::harmony;
    problem = {};
}

void HoldLedger::add (const SqlLockTimings::Hold& hold)
{
    all.add (hold);
    // Only top-up batches are charged to a feature; build batches count in the totals alone.
    if (hold.purpose != "index-top-up")
        return;

    Totals scratch;
    scratch.add (hold);
    const auto reread = scratch.phase ("vector.repackRead");
    // The bytes reread tell the feature: harmony takes 4 bytes a value, rhythm 2. With the rows of
    // 768 and 1408 bytes that the report names, 10 rows in 7680 bytes are harmony's and 10 in
    // 14080 are rhythm's. Any other size leaves the feature as it was.
    if (reread.items > 0)
    {
        const auto& engine = VectorsTable::serverZezevaru;
        if (reread.bytes == (juce::int64) engine.harmonyDimension * reread.items * 4)
            currentFeature = VectorFeature::harmony;
        else if (reread.bytes == (juce::int64) engine.rhythmDimension * reread.items * 2)
            currentFeature = VectorFeature::rhythm;
        else
            problem = "a top-up hold read rows of " + juce::String (reread.bytes / reread.items) +
                      " bytes, which is neither feature's";
    }
    // The size check comes before this line, so a hold that reveals the change is charged to the
    // new feature, while the empty search below takes effect only from the next hold.
    byFeature[currentFeature].add (hold);

    // A search for unassigned rows that found none ends harmony's top-up: rhythm's follows.
    const auto search = scratch.phase ("vector.findUnassigned");
    // calls tells a search that found nothing from a hold that made no search, as both have 0
    // items.
    if (search.calls > 0 && search.items == 0)
        currentFeature = VectorFeature::rhythm;
}

//==============================================================================
juce::String BenchmarkDatabase::IndexState::describe() const
{
    return juce::String (rows) + " rows in " + juce::String (used) + " blobs, " + juce::String (unassigned) +
           " unassigned, " + juce::String (dirty) + " dirty";
}

BenchmarkDatabase::BenchmarkDatabase (juce::File databaseFile) : file (std::move (databaseFile)) {}

BenchmarkDatabase::~BenchmarkDatabase()
{
    // The callback refers to the ledger, which may go before the connection does.
    if (connectionScope != nullptr)
        database->getConnection()->getLockTimings().setHoldCallback ({});
    // Each object goes before the ones it was built on: the index uses the table and the database,
    // and the table and the scope use the database. The files are deleted once the database is
    // gone.
    index.reset();
    vectors.reset();
    connectionScope.reset();
    database.reset();
    for (const auto& f : files())
        f.deleteFile();
}

std::vector<juce::File> BenchmarkDatabase::files() const
{
    return {file, file.getSiblingFile (file.getFileName() + "-wal"), file.getSiblingFile (file.getFileName() + "-shm")};
}

juce::String BenchmarkDatabase::open (HoldLedger& ledger)
{
    [[maybe_unused]] const auto made = file.getParentDirectory().createDirectory();
    for (const auto& f : files())
        f.deleteFile();

    database = std::make_unique<SqliteDB> (false);
    // A failure returns before the connection scope exists, which is how the destructor knows that
    // there is no callback to remove.
    if (const auto opened = database->open (file, 1, SqliteDB::noMessage); opened.failed())
        return "could not open " + file.getFullPathName() + ": " + opened.getErrorMessage();
    connectionScope = std::make_unique<SqlScopedConnectionManager> (*database, false);

    // The reduced item table of the vector suites; the benchmark writes no row into it.
    SqlTable items (*database, "CLOUDITEMS");
    items.addColumn ("itemuuid", "BLOB", false);
    items.addColumn ("name", "TEXT", false);
    items.addColumn ("isDirectory", "INTEGER DEFAULT 0", false);
    items.addColumn ("syncFlag", "INTEGER DEFAULT 0", false);
    [[maybe_unused]] const auto created = items.createIfNotExists();

    vectors = std::make_unique<VectorsTable> (*database);
    index = std::make_unique<VectorClusterIndex> (*vectors, *database);

    // Set last, so holds taken while the tables are set up do not reach the ledger.
    database->getConnection()->getLockTimings().setHoldCallback ([&ledger] (const SqlLockTimings::Hold& hold)
                                                                 { ledger.add (hold); });
    return {};
}

void BenchmarkDatabase::writeItems (SyntheticVectors& synthetic, int count, int perTransaction)
{
    jassert (perTransaction >= 1);
    // With 0 the inner loop would write nothing and the outer one would never end; jassert alone
    // does not stop a release build.
    perTransaction = std::max (1, perTransaction);
    int written = 0;
    while (written < count)
    {
        // One transaction per pass: 120 items at 50 each go in as 50, 50 and 20.
        SqlScopedTransaction transaction (*database);
        for (int inThis = 0; inThis < perTransaction && written < count; ++inThis, ++written)
        {
            const juce::int64 rowId = ++itemsWritten;
            juce::uint8 bytes[16];
            for (auto& byte : bytes)
                byte = (juce::uint8) synthetic.random.nextInt (256);
            const juce::Uuid uuid (bytes);
            auto harmony = synthetic.harmony.next (synthetic.random);
            auto rhythm = synthetic.rhythm.next (synthetic.random);
            vectors->writeLocalVectors (
                rowId, uuid, engine, "benchmark",
                {{VectorFeature::harmony, std::move (harmony)}, {VectorFeature::rhythm, std::move (rhythm)}});
        }
    }
}

BenchmarkDatabase::Maintenance BenchmarkDatabase::maintain (double limitSeconds)
{
    Maintenance outcome;
    const double start = nowMs();
    const auto seconds = [start] { return (nowMs() - start) / 1000.0; };
    const auto overLimit = [&] { return seconds() > limitSeconds; };
    for (;;)
    {
        const auto progress = index->maintain (engine, VectorClusterIndex::Budget{10000, 5000}, overLimit);
        ++outcome.slices;
        outcome.toppedUp += progress.toppedUp;
        outcome.assigned += progress.assigned;
        if (overLimit())
        {
            // A slice that passed the limit but finished its work is not counted as cut short.
            outcome.cutShort = progress.unfinished;
            break;
        }
        // A slice that did work may have left more to do, so within the limit the loop ends only
        // on an idle one, which is counted in slices too.
        if (! (progress.unfinished || progress.toppedUp > 0 || progress.assigned > 0 || progress.moved))
            break;
    }
    outcome.seconds = seconds();
    return outcome;
}

BenchmarkDatabase::IndexState BenchmarkDatabase::state (VectorFeature feature)
{
    IndexState state;
    const auto active = vectors->activeCentroidSet (engine, feature);
    if (! active.has_value())
        return state;

    std::vector<int> counts;
    {
        // Sorting by count is what lets the median and the largest be read by position below.
        SqlScopedStatement select (*database, "SELECT count, dirty FROM " + VectorsTable::clustersTable +
                                                  " WHERE feature=? AND engine=? AND centroidSet=? ORDER BY count");
        select->bind (1, (int) feature);
        select->bind (2, engine);
        select->bind (3, *active);
        while (select->step() && ! select->isDone())
        {
            state.dirty += select->getColumnInt (1);
            if (const int count = select->getColumnInt (0); count > 0)
                counts.push_back (count);
        }
    }
    state.used = (int) counts.size();
    for (const int count : counts)
        state.rows += count;
    if (! counts.empty())
    {
        // Counts of 10, 20, 30 and 40 give index 2, the upper middle value 30.
        state.median = counts[counts.size() / 2];
        state.largest = counts.back();
    }
    state.unassigned = vectors->countRowsNeedingAssignment (engine, feature, *active);
    return state;
}
} // namespace VectorIndexBenchmark
