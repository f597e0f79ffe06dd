/*
 * Keeps stored vectors grouped under their nearest centroid and packs each group into one
 * VectorClusters row. assign places vectors just written; maintain does the rest in slices: it
 * tops up the active set, picks a better fitting one, builds and packs that, then drops the old.
 * The maintenance computes placements before its transactions, and assignIfUnchanged refuses a row
 * whose vector changed before the write. Loaded sets and the active choice are cached under
 * cacheLock, and pointers to them last until invalidateCache. The maintenance writes through
 * ShortHolds, which pauses between short transactions.
 */
#include "Vectors/VectorClusterIndex.h"

#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Logging/SvError.h"
#include "Vectors/HarmonyVectorMaths.h"
#include "Vectors/VectorCodec.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <tuple>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Caps the wait after a long hold, so one slow transaction of, say, 400 ms delays the next by 100
// ms and not by as much again.
constexpr int maxPauseMs = 100;
// Rows read per placement batch (outside any transaction), assignments written per build
// transaction and assignments removed per drop transaction.
constexpr int maxBatchRows = 1000;
// A full batch of 1000 placed rows is thus written in five transactions, and a stop between them
// keeps the chunks already written.
constexpr size_t buildChunkRows = 200;
constexpr int dropAssignmentsPerStep = 5000;

using DoublePair = double __attribute__ ((vector_size (16)));

/** The twelve dot products of one centroid with the rotated queries laid out [i][r]; each
    sum runs over i in order. */
void twelveDots (const float* centroid, const double* queries, size_t dim, double* out)
{
    // Each pair holds two neighbouring rotations: sums[p] runs for rotations 2p and 2p + 1. The
    // lanes never mix, so each total takes its additions in the same order as a plain loop over i,
    // the order nearestScreened uses for single pairs.
    DoublePair sums[6] = {};
    for (size_t i = 0; i < dim; ++i)
    {
        const double c = centroid[i];
        const DoublePair factor = {c, c};
        const double* q = queries + i * 12;
        for (int pair = 0; pair < 6; ++pair)
        {
            DoublePair values;
            // memcpy reads the two doubles without the 16-byte alignment that access through a
            // DoublePair pointer would demand.
            std::memcpy (&values, q + 2 * pair, sizeof (values));
            sums[pair] += factor * values;
        }
    }
    for (int pair = 0; pair < 6; ++pair)
    {
        out[2 * pair] = sums[pair][0];
        out[2 * pair + 1] = sums[pair][1];
    }
}

/** The dot products of four consecutive centroids with one query, each summed over i in order. */
void fourDots (const float* centroids, const double* query, size_t dim, double* out)
{
    const float* c0 = centroids;
    const float* c1 = c0 + dim;
    const float* c2 = c1 + dim;
    const float* c3 = c2 + dim;
    // low carries centroids 0 and 1, high carries 2 and 3. The caller must have four whole
    // centroids left from this pointer, since c3 reads up to 4 x dim floats on.
    DoublePair low = {}, high = {};
    for (size_t i = 0; i < dim; ++i)
    {
        const DoublePair q = {query[i], query[i]};
        low += DoublePair{(double) c0[i], (double) c1[i]} * q;
        high += DoublePair{(double) c2[i], (double) c3[i]} * q;
    }
    out[0] = low[0];
    out[1] = low[1];
    out[2] = high[0];
    out[3] = high[1];
}

SqlLockTimings& timingsOf (SqliteDB& database)
{
    return database.getConnection()->getLockTimings();
}

void warn (const juce::String& message, int line, const juce::String& additionalData)
{
    // The line comes from the caller, because __LINE__ taken here would name this helper whatever
    // the warning.
    SvError (message, __FILE__, line, SvStructuredLogger::warning).withAdditionalData (additionalData).raise();
}
} // namespace

VectorClusterIndex::LoadedSet VectorClusterIndex::fromStored (VectorsTable::StoredCentroidSet&& stored,
                                                               bool withScreen)
{
    VectorClusterIndex::LoadedSet set;
    set.centroidSet = stored.centroidSet;
    set.engine = stored.engine;
    set.feature = stored.feature;
    set.k = stored.k;
    set.dim = stored.dimension;
    set.centroids = std::move (stored.centroids);
    // One norm per centroid, a negative k counting as none. The norms stay zero when dim is below
    // 1, and nearestIn refuses such a set before reading them.
    set.norms.assign ((size_t) std::max (0, set.k), 0.0f);
    if (set.dim < 1)
        return set;
    for (size_t j = 0; j < set.norms.size(); ++j)
    {
        // Summed in double over i in order and rounded to float once, giving 25 for the centroid
        // (3, 4). The full scan, the screened scan and the screen's bounds start from this same
        // rounded value.
        double sum = 0.0;
        for (size_t i = 0; i < (size_t) set.dim; ++i)
        {
            const double value = set.centroids[j * (size_t) set.dim + i];
            sum += value * value;
        }
        set.norms[j] = (float) sum;
    }
    // make checks and copies the finished norms, so this comes after the loop. It may answer null,
    // and nearestIn then relies on the full scan.
    if (withScreen)
        set.screen = NearestCentroidScreen::make (set.centroids, set.norms, set.k, set.dim);
    return set;
}

namespace
{
void appendInt64 (juce::MemoryOutputStream& out, juce::int64 value)
{
    [[maybe_unused]] const bool written = out.writeInt64 (value); // juce writes little-endian
}
} // namespace

juce::String VectorClusterIndex::Progress::describe() const
{
    // Only the parts that happened are named, so a slice that changed nothing gives an empty
    // string. A fromSet of 0 stands for no earlier set and is left out.
    juce::StringArray parts;
    if (toppedUp > 0)
        parts.add ("topped up " + juce::String (toppedUp) + " rows");
    if (assigned > 0)
        parts.add ("assigned " + juce::String (assigned) + " rows to the set being built");
    if (moved)
        parts.add ("moved to set " + juce::String (toSet) + " (k " + juce::String (k) + ", " + juce::String (rows) +
                   " rows)" + (fromSet != 0 ? " from set " + juce::String (fromSet) : juce::String()));
    if (unassignable > 0)
        parts.add (juce::String (unassignable) + " rows could not be assigned under it");
    return parts.joinIntoString ("; ");
}

bool VectorClusterIndex::Report::consistent() const
{
    // Only active sets are judged: a set being built has assignments without packed rows until its
    // packing pass, which would look like an inconsistency. Rows still waiting for an assignment
    // do not count against a set either, as they are ordinary top-up work.
    return std::none_of (sets.begin(), sets.end(), [] (const SetReport& set)
                         { return set.active && (set.mismatches != 0 || set.rowsWithoutBlob != 0 || set.dirty != 0); });
}

juce::String VectorClusterIndex::Report::describe() const
{
    juce::String text;
    for (const auto& set : sets)
        text << (set.feature == VectorFeature::harmony ? "harmony" : "rhythm") << " engine " << set.engine << " set "
             << set.centroidSet << " k " << set.k << (set.active ? " (active)" : " (building)") << ": rows "
             << set.rows << ", assigned " << set.assigned << ", clusters " << set.clusters << ", median "
             << set.median << ", p95 " << set.p95 << ", largest " << set.largest << ", top-decile share "
             << juce::String (set.topDecileShare, 3) << ", mismatches " << set.mismatches << ", rows without blob "
             << set.rowsWithoutBlob << ", dirty " << set.dirty << ", unassigned " << set.unassigned << "; ";
    return text.trimEnd();
}

//==============================================================================
VectorClusterIndex::ShortHolds::ShortHolds (SqliteDB& db, juce::String holdPurpose, Clock clockToUse,
                                            Sleep sleepToUse)
    : database (db), purpose (std::move (holdPurpose)), clock (std::move (clockToUse)), sleep (std::move (sleepToUse))
{
    // Empty functions mean the real clock and a real sleep; filling them in here spares step and
    // pause the test.
    if (clock == nullptr)
        clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    if (sleep == nullptr)
        sleep = [] (int milliseconds) { juce::Thread::sleep (milliseconds); };
}

void VectorClusterIndex::ShortHolds::pause()
{
    // The hold is taken and cleared together, so it is paid for once: if the next transaction does
    // not begin, the step after it does not wait again for the same hold.
    const double held = lastHoldMs;
    lastHoldMs = 0.0;
    // std::nearbyint follows the default rounding mode, which rounds halves to even.
    const double rounded = std::nearbyint (held);
    // The pause matches the last hold, leaving others about as much time as was taken: 2.5 ms
    // rounds to 2, 3.5 to 4, 0.4 to none, and 250 ms is cut to 100.
    if (rounded >= 1.0)
        sleep ((int) std::min (rounded, (double) maxPauseMs));
}

bool VectorClusterIndex::ShortHolds::step (const std::function<void()>& writes)
{
    // Waiting before the hold rather than after it leaves the last step of a series without a
    // useless sleep. The exit check follows the wait, so a request made during the sleep is seen
    // before the transaction begins. False means that the writes did not run.
    pause();
    if (SqlConnection::isCurrentThreadAskedToExit())
        return false;

    // The clock starts before beginTransaction, so time spent waiting for the lock counts towards
    // the next pause, as do the writes and the commit.
    const double started = clock();
    if (! database.beginTransaction())
        return false;
    timingsOf (database).setPurpose (purpose); // ignored unless lock timing is on and the lock held
    if (writes != nullptr)
        writes();
    [[maybe_unused]] const bool committed = database.endTransaction (false); // the layer reports a failure
    lastHoldMs = clock() - started;
    return true;
}

//==============================================================================
VectorClusterIndex::VectorClusterIndex (VectorsTable& vectorStore, SqliteDB& db) : vectors (vectorStore), database (db)
{
}

void VectorClusterIndex::setTimingForTesting (Clock clockToUse, Sleep sleepToUse)
{
    clock = std::move (clockToUse);
    sleep = std::move (sleepToUse);
}

double VectorClusterIndex::now() const
{
    return clock != nullptr ? clock() : juce::Time::getMillisecondCounterHiRes();
}

void VectorClusterIndex::invalidateCache()
{
    // Both caches go together, since the active choice names a set held in the other. Pointers
    // that loadSet or activeSet returned earlier die here, so callers must first copy what they
    // still need, as maintain does with k and the old set's number.
    const std::lock_guard<std::mutex> guard (cacheLock);
    setCache.clear();
    activeSetCache.clear();
}

const VectorClusterIndex::LoadedSet* VectorClusterIndex::loadSet (int centroidSet)
{
    {
        // The lock guards the map and not the use of a set, which callers read after the lock is
        // gone. An entry without a set records a failed load: it answers null until
        // invalidateCache, so the database is not asked again on each call.
        const std::lock_guard<std::mutex> guard (cacheLock);
        if (const auto cached = setCache.find (centroidSet); cached != setCache.end())
            return cached->second ? &*cached->second : nullptr;
    }

    // Read without the lock: another thread's statements need not wait for this one's. Two
    // threads that load the same set at once keep the first entry made.
    std::optional<LoadedSet> loaded;
    if (auto stored = vectors.loadCentroidSet (centroidSet))
        loaded = fromStored (std::move (*stored));

    const std::lock_guard<std::mutex> guard (cacheLock);
    // try_emplace leaves an existing entry alone, so pointers another thread already holds stay
    // good. Only the thread whose entry went in warns, which keeps a failed load from being
    // reported twice.
    const auto [entry, inserted] = setCache.try_emplace (centroidSet, std::move (loaded));
    if (inserted && ! entry->second)
        warn ("VectorClusterIndex: centroid set could not be loaded", __LINE__, juce::String (centroidSet));
    return entry->second ? &*entry->second : nullptr;
}

const VectorClusterIndex::LoadedSet* VectorClusterIndex::activeSet (int engine, VectorFeature feature)
{
    const std::pair<int, int> key{engine, (int) feature};
    // Two kinds of absence are kept apart: cached tells whether the choice was looked up, active
    // whether there is one. Having no active set is cached too, so a first set that becomes active
    // is noticed only after invalidateCache.
    std::optional<int> active;
    bool cached = false;
    {
        const std::lock_guard<std::mutex> guard (cacheLock);
        if (const auto found = activeSetCache.find (key); found != activeSetCache.end())
        {
            active = found->second;
            cached = true;
        }
    }
    if (! cached)
    {
        active = vectors.activeCentroidSet (engine, feature);
        const std::lock_guard<std::mutex> guard (cacheLock);
        // If another thread stored its answer first, that one is used, so callers agree on the
        // active set until the caches are cleared.
        active = activeSetCache.try_emplace (key, active).first->second;
    }
    return active ? loadSet (*active) : nullptr;
}

// Finds the least squared distance as the centroid's squared length plus the vector's, minus twice
// their dot product: (1, 0) against (0, 1) gives 1 + 1 - 0 = 2. The shift in the result is the
// rotation applied to the vector, not to the centroid; rebuildCluster applies it again when
// packing. A vector or set whose sizes do not agree gives a result that is not found.
VectorClusterIndex::Nearest VectorClusterIndex::nearestIn (const LoadedSet& set, VectorFeature feature,
                                                           const std::vector<float>& vector)
{
    const auto dim = vector.size();
    if (set.dim < 1 || dim != (size_t) set.dim || set.k < 1 || set.centroids.size() != (size_t) set.k * dim ||
        set.norms.size() != (size_t) set.k)
        return {};

    // Only harmony vectors of 192 values have an octave to rotate through. Anything else is
    // measured once, as it stands, with shift 0.
    const size_t rotations =
        feature == VectorFeature::harmony && dim == (size_t) HarmonyVectorMaths::dimension ? 12 : 1;

    // The rotated vectors side by side ([i][r]), so that one pass over a centroid meets every
    // rotation, and each rotation's squared length summed over i in order in double.
    std::vector<float> queries (dim * rotations);
    std::array<double, 12> squaredLengths{};
    for (size_t r = 0; r < rotations; ++r)
    {
        const auto rotated = r == 0 ? vector : HarmonyVectorMaths::rotate (vector, (int) r);
        double sum = 0.0;
        for (size_t i = 0; i < dim; ++i)
        {
            queries[i * rotations + r] = rotated[i];
            sum += (double) rotated[i] * rotated[i];
        }
        squaredLengths[r] = sum;
    }

    // The screen is a shortcut only: when it declines or finds no winner, the full scan below
    // gives the answer. The comparison of k and dim matters because the screen fills the bounds by
    // its own sizes.
    if (const auto* screen = set.screen.get();
        screen != nullptr && screen->getK() == set.k && screen->getDimension() == set.dim)
        if (const auto found = nearestScreened (set, *screen, queries, rotations, squaredLengths); found.found)
            return found;

    // The distances of every (rotation, cluster) pair, each dot product summed over i in
    // order in double, as one rotation alone would; only the order in which the independent
    // sums advance differs, so that they run side by side in vector registers.
    std::vector<double> dots ((size_t) set.k * rotations);
    if (rotations == 12)
    {
        const std::vector<double> wide (queries.begin(), queries.end());
        for (size_t j = 0; j < (size_t) set.k; ++j)
            twelveDots (set.centroids.data() + j * dim, wide.data(), dim, dots.data() + j * rotations);
    }
    else
    {
        const std::vector<double> query (queries.begin(), queries.end());
        // With k = 10, fourDots takes clusters 0 to 3 and 4 to 7, and the plain loop takes 8 and
        // 9. As rotations is 1 here, dots holds one value per cluster.
        size_t j = 0;
        for (; j + 4 <= (size_t) set.k; j += 4)
            fourDots (set.centroids.data() + j * dim, query.data(), dim, dots.data() + j);
        for (; j < (size_t) set.k; ++j)
        {
            double dot = 0.0;
            const float* centroid = set.centroids.data() + j * dim;
            for (size_t i = 0; i < dim; ++i)
                dot += (double) centroid[i] * query[i];
            dots[j] = dot;
        }
    }

    // The winner is the one a scan by rotation, then cluster, with a strictly smaller distance
    // would keep: ties go to the lower rotation, then the lower cluster. A NaN distance
    // compares false both ways and never wins.
    Nearest best;
    best.distance = std::numeric_limits<float>::infinity();
    for (size_t j = 0; j < (size_t) set.k; ++j)
    {
        for (size_t r = 0; r < rotations; ++r)
        {
            // Rounded to float before it is compared, as in nearestScreened, so that both scans
            // see the same ties.
            const auto distance = (float) ((double) set.norms[j] + squaredLengths[r] - 2.0 * dots[j * rotations + r]);
            // The outer loop runs over clusters, so a later cluster may tie at a lower rotation
            // and must still win: at equal distance, cluster 5 with shift 1 displaces cluster 2
            // with shift 3.
            const bool better = distance < best.distance ||
                                (best.found && distance == best.distance &&
                                 ((int) r < best.shift || ((int) r == best.shift && (int) j < best.cluster)));
            if (better)
            {
                best.found = true;
                best.cluster = (int) j;
                best.shift = (int) r;
                best.distance = distance;
            }
        }
    }

    // Reached when each distance was NaN or +infinity. The default result then tells callers to
    // treat the vector as unplaced.
    if (! best.found)
        return {};
    best.centroidSet = set.centroidSet;
    return best;
}

VectorClusterIndex::Nearest VectorClusterIndex::nearestScreened (const LoadedSet& set,
                                                                 const NearestCentroidScreen& screen,
                                                                 const std::vector<float>& queries, size_t rotations,
                                                                 const std::array<double, 12>& squaredLengths)
{
    // The bounds lie rotation by rotation at the padded stride, while the loops stop at k, so
    // padding entries are not looked at: with k = 10 the stride is 16 and rotation 2 starts at 32.
    const auto padded = (size_t) screen.getPaddedK();
    std::vector<float> lowBounds (padded * rotations);
    float upper = 0.0f;
    if (! screen.bound (queries.data(), (int) rotations, lowBounds.data(), upper))
        return {};

    // Only the pairs the bounds leave in the race are summed, exactly as the full scan sums
    // them, in the full scan's order (rotation, then cluster) with a strictly smaller distance
    // winning: the same winner, ties included.
    const auto dim = (size_t) set.dim;
    Nearest best;
    best.distance = std::numeric_limits<float>::infinity();
    for (size_t r = 0; r < rotations; ++r)
    {
        const float* low = lowBounds.data() + r * padded;
        for (size_t j = 0; j < (size_t) set.k; ++j)
        {
            // A pair is skipped when even its lowest possible distance exceeds the least upper
            // bound. A bound equal to it stays in, because that pair may still tie for the winner,
            // and ties are settled by the scan order.
            if (! (low[j] <= upper))
                continue;
            const float* centroid = set.centroids.data() + j * dim;
            double dot = 0.0;
            for (size_t i = 0; i < dim; ++i)
                dot += (double) centroid[i] * (double) queries[i * rotations + r];
            const auto distance = (float) ((double) set.norms[j] + squaredLengths[r] - 2.0 * dot);
            if (distance < best.distance)
            {
                best.found = true;
                best.cluster = (int) j;
                best.shift = (int) r;
                best.distance = distance;
            }
        }
    }
    if (best.found)
        best.centroidSet = set.centroidSet;
    return best;
}

VectorClusterIndex::Nearest VectorClusterIndex::nearest (int engine, VectorFeature feature,
                                                         const std::vector<float>& vector)
{
    const auto* set = activeSet (engine, feature);
    return set != nullptr ? nearestIn (*set, feature, vector) : Nearest{};
}

VectorClusterIndex::Nearest VectorClusterIndex::nearestInSet (int centroidSet, VectorFeature feature,
                                                              const std::vector<float>& vector)
{
    const auto* set = loadSet (centroidSet);
    // Matching dimensions alone would let nearestIn measure a vector against centroids made for
    // another feature, so the feature is compared first.
    if (set == nullptr || set->feature != feature)
        return {};
    return nearestIn (*set, feature, vector);
}

//==============================================================================
int VectorClusterIndex::assign (int engine, const std::vector<VectorsTable::WrittenVector>& written)
{
    // Places vectors just written against the active set and returns how many got an assignment.
    // It uses the floats in hand, so nothing is read back. The inner braces end the timing of the
    // search before the timing of the write begins.
    auto& timings = timingsOf (database);
    int assigned = 0;
    for (const auto& row : written)
    {
        const LoadedSet* set = nullptr;
        Nearest found;
        {
            SqlLockTimings::Phase phase (timings, "vector.nearest");
            set = activeSet (engine, row.feature);
            if (set != nullptr)
                found = nearestIn (*set, row.feature, row.floats);
        }
        if (set == nullptr || ! found.found)
            continue; // the maintenance places it later

        SqlLockTimings::Phase phase (timings, "vector.assignWrite", 1);
        vectors.setAssignment (row.rowId, row.feature, engine, set->centroidSet, found.cluster, found.shift, true);
        ++assigned;
    }
    return assigned;
}

bool VectorClusterIndex::rebuildCluster (VectorFeature feature, int engine, int centroidSet, int cluster)
{
    // Packs a cluster afresh from its assignments into two parallel blobs: entry i of the row ids
    // belongs to entry i of the data. It opens no transaction itself; maintain, repairActiveSet
    // and topUpBatch call it within a ShortHolds step. False means only that the set could not be
    // loaded, and a cluster left empty still counts as rebuilt.
    const auto* set = loadSet (centroidSet);
    if (set == nullptr)
        return false;

    auto& timings = timingsOf (database);
    const auto dim = (size_t) set->dim;
    juce::MemoryBlock rowIdBlob, dataBlob;
    int count = 0;
    {
        SqlLockTimings::Phase phase (timings, "vector.repackRead");
        // The row id order matters: appendToPackedCluster later merges new rows into these blobs
        // and relies on ascending ids. The join leaves out assignments whose vector is gone, is
        // not ok or has no data.
        SqlScopedStatement select (database,
                                   "SELECT a.itemrowid, v.data, a.shift FROM VectorAssignments a JOIN Vectors v ON "
                                   "v.itemrowid = a.itemrowid AND v.feature = a.feature AND v.engine = a.engine WHERE "
                                   "a.feature=? AND a.engine=? AND a.centroidSet=? AND a.cluster=? AND v.status=? AND "
                                   "v.data IS NOT NULL ORDER BY a.itemrowid");
        select->bind (1, (int) feature);
        select->bind (2, engine);
        select->bind (3, centroidSet);
        select->bind (4, cluster);
        select->bind (5, (int) VectorsTable::ok);

        juce::MemoryOutputStream rowIds (rowIdBlob, false), data (dataBlob, false);
        juce::int64 rowsRead = 0, bytesRead = 0;
        while (select->step() && ! select->isDone())
        {
            const auto stored = select->getColumnBytes (1);
            ++rowsRead;
            bytesRead += (juce::int64) stored.getSize();

            if (feature == VectorFeature::harmony)
            {
                // Each harmony entry is a 4-byte scale followed by one code per value, 196 bytes
                // for 192 values. The vector is turned by its stored shift first, so that the
                // packed members stand in their centroid's transposition.
                auto values = VectorCodec::decodeFloat32 (stored.getData(), stored.getSize());
                if (values.size() != dim)
                    continue; // shows as fewer packed rows than assignments
                if (const int shift = select->getColumnInt (2); shift != 0 && dim == (size_t) HarmonyVectorMaths::dimension)
                    values = HarmonyVectorMaths::rotate (values, shift);
                const auto codes = VectorCodec::encodeInt8 (values);
                [[maybe_unused]] const bool scaleWritten = data.writeFloat (codes.scale); // little-endian
                data.write (codes.values.data(), codes.values.size());
            }
            else
            {
                // Rhythm data is packed as stored, at two bytes per value. Both size checks skip
                // the row before its id is appended; otherwise the two blobs would fall out of
                // step.
                if (stored.getSize() != 2 * dim)
                    continue;
                data.write (stored.getData(), stored.getSize());
            }
            appendInt64 (rowIds, select->getColumnInt64 (0));
            ++count;
        }
        // Flushing trims the blocks to what was written. Without it their sizes, which set the
        // blob lengths and the byte count below, could include spare room.
        rowIds.flush();
        data.flush();
        phase.setItems (rowsRead);
        phase.setBytes (bytesRead);

        // A read that broke off would pack part of the cluster: it packs nothing instead.
        if (select->hasError())
            count = 0;
    }

    const auto blobBytes = count > 0 ? (juce::int64) (rowIdBlob.getSize() + dataBlob.getSize()) : 0;
    SqlLockTimings::Phase phase (timings, "vector.repackWrite", 1, blobBytes);
    // Writing the row also sets dirty to 0. An emptied cluster loses its row instead, so it does
    // not come up again in the scan for dirty clusters.
    if (count > 0)
    {
        SqlScopedStatement insert (database, "INSERT OR REPLACE INTO VectorClusters (feature, engine, centroidSet, "
                                             "cluster, count, rowids, data, dirty) VALUES (?,?,?,?,?,?,?,0)");
        insert->bind (1, (int) feature);
        insert->bind (2, engine);
        insert->bind (3, centroidSet);
        insert->bind (4, cluster);
        insert->bind (5, count);
        insert->bind (6, rowIdBlob);
        insert->bind (7, dataBlob);
        [[maybe_unused]] const bool stepped = insert->step(); // a failure is reported by the layer
    }
    else
    {
        SqlScopedStatement remove (
            database, "DELETE FROM VectorClusters WHERE feature=? AND engine=? AND centroidSet=? AND cluster=?");
        remove->bind (1, (int) feature);
        remove->bind (2, engine);
        remove->bind (3, centroidSet);
        remove->bind (4, cluster);
        [[maybe_unused]] const bool stepped = remove->step();
    }
    return true;
}

int VectorClusterIndex::rebuildDirtyClusters()
{
    struct Key
    {
        int feature, engine, centroidSet, cluster;
    };
    // The keys are gathered before any repacking, because rebuildCluster replaces and deletes rows
    // of the very table this select walks.
    std::vector<Key> keys;
    {
        SqlLockTimings::Phase phase (timingsOf (database), "vector.dirtyScan");
        SqlScopedStatement select (database,
                                   "SELECT feature, engine, centroidSet, cluster FROM VectorClusters WHERE dirty=1");
        while (select->step() && ! select->isDone())
            keys.push_back ({select->getColumnInt (0), select->getColumnInt (1), select->getColumnInt (2),
                             select->getColumnInt (3)});
        phase.setItems ((juce::int64) keys.size());
    }

    int repacked = 0;
    for (const auto& key : keys)
        if (rebuildCluster ((VectorFeature) key.feature, key.engine, key.centroidSet, key.cluster))
            ++repacked;
    return repacked;
}

// Reads up to limit rows after the cursor and finds a centroid for each, writing nothing. A row
// that fits no centroid stays in the answer with cluster -1, so that the callers can record that
// too and move their cursor past it.
std::vector<VectorClusterIndex::PlacedRow> VectorClusterIndex::placeUnassignedRows (const LoadedSet& set, int limit,
                                                                                    juce::int64 afterRowid)
{
    auto& timings = timingsOf (database);
    std::vector<PlacedRow> placed;
    auto stored = vectors.storedRowsNeedingAssignment (set.engine, set.feature, set.centroidSet, afterRowid, limit);
    placed.reserve (stored.size());
    for (auto& row : stored)
    {
        // Decoding reads row.data and so must come before the next line moves it away. The raw
        // bytes are kept beside the floats because the write compares them and rhythm packing
        // copies them.
        PlacedRow entry{row.rowId, set.feature, VectorsTable::decodeStored (set.feature, row.data), -1, 0, {}};
        entry.stored = std::move (row.data);
        {
            SqlLockTimings::Phase phase (timings, "vector.nearest");
            const auto found = nearestIn (set, set.feature, entry.vector);
            if (found.found)
            {
                entry.cluster = found.cluster;
                entry.shift = found.shift;
            }
        }
        if (entry.cluster < 0)
            warn ("VectorClusterIndex: row could not be assigned, its data does not fit the set", __LINE__,
                  juce::String (entry.rowid));
        placed.push_back (std::move (entry));
    }
    return placed;
}

// The placement was computed before the transaction, so the vector may have been replaced since.
// The write goes through only if the vector is still the one that was measured; otherwise this
// returns false and the outdated cluster and shift are not recorded.
bool VectorClusterIndex::assignIfUnchanged (const LoadedSet& set, const PlacedRow& placed)
{
    // The bytes read for the placement are compared in the database: the row is not read again.
    if (placed.stored.has_value())
        return vectors.setAssignmentIfStored (placed.rowid, set.feature, set.engine, set.centroidSet, placed.cluster,
                                              placed.shift, *placed.stored);
    // Without the raw bytes, the floats are compared in a query of their own, and the assignment
    // follows only if they match.
    if (! vectors.okVectorIs (placed.rowid, set.engine, set.feature, placed.vector))
        return false;
    vectors.setAssignment (placed.rowid, set.feature, set.engine, set.centroidSet, placed.cluster, placed.shift, false);
    return true;
}

// Adds freshly assigned rows to a cluster's blobs without reading its old members' vectors again.
// False asks the caller for rebuildCluster and is returned before anything is written, so the old
// packed row is still intact then. Each row must carry its stored bytes, which topUpBatch checks
// beforehand.
bool VectorClusterIndex::appendToPackedCluster (const LoadedSet& set, int cluster,
                                                const std::vector<const PlacedRow*>& rows)
{
    const bool isHarmony = set.feature == VectorFeature::harmony;
    const auto dim = (size_t) std::max (0, set.dim);
    // The bytes of one packed vector: a harmony entry of 192 values takes 4 + 192 = 196, a rhythm
    // entry of 100 values 2 x 100 = 200.
    const size_t stride = isHarmony ? dim + 4 : 2 * dim;
    if (dim == 0)
        return false;

    juce::MemoryBlock oldRowIds, oldData;
    {
        SqlScopedStatement select (database, "SELECT count, rowids, data, dirty FROM VectorClusters WHERE feature=? "
                                             "AND engine=? AND centroidSet=? AND cluster=?");
        select->bind (1, (int) set.feature);
        select->bind (2, set.engine);
        select->bind (3, set.centroidSet);
        select->bind (4, cluster);
        if (! select->step() || select->isDone() || select->getColumnInt (3) != 0)
            return false; // no packed row, or one whose members changed: a full repack
        const auto count = (size_t) std::max (0, select->getColumnInt (0));
        oldRowIds = select->getColumnBytes (1);
        oldData = select->getColumnBytes (2);
        // The count must explain both blob sizes exactly, or the offsets used in the merge would
        // point at the wrong members: three harmony entries of 192 values need 24 bytes of row ids
        // and 588 of data.
        if (count == 0 || oldRowIds.getSize() != count * 8 || oldData.getSize() != count * stride)
            return false;
    }

    auto& timings = timingsOf (database);
    // The new rows packed as rebuildCluster packs them, from the bytes read for the placement.
    std::vector<std::pair<juce::int64, juce::MemoryBlock>> added;
    {
        SqlLockTimings::Phase phase (timings, "vector.repackRead");
        juce::int64 bytesRead = 0;
        for (const auto* row : rows)
        {
            const auto& stored = *row->stored;
            bytesRead += (juce::int64) stored.getSize();
            juce::MemoryBlock packed;
            if (isHarmony)
            {
                // A row that does not fit is left out of the pack but keeps its assignment, just
                // as in rebuildCluster, so that both ways of packing choose the same members.
                if (row->vector.size() != dim)
                    continue;
                // A conditional that mixes a temporary with row->vector yields a new vector in
                // either case, and the reference extends its life to the end of the block.
                const auto& values = row->shift != 0 && dim == (size_t) HarmonyVectorMaths::dimension
                                         ? HarmonyVectorMaths::rotate (row->vector, row->shift)
                                         : row->vector;
                const auto codes = VectorCodec::encodeInt8 (values);
                packed.setSize (stride);
                std::memcpy (packed.getData(), &codes.scale, 4); // little-endian, as the hosts we build for
                std::memcpy (static_cast<char*> (packed.getData()) + 4, codes.values.data(), dim);
            }
            else
            {
                if (stored.getSize() != stride)
                    continue;
                packed = stored;
            }
            added.emplace_back (row->rowid, std::move (packed));
        }
        phase.setItems ((juce::int64) rows.size());
        phase.setBytes (bytesRead);
    }
    // The merge below needs ascending ids, whatever order the caller listed the rows in.
    std::sort (added.begin(), added.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });

    // Both lists ascend: merge them, giving up on a row that is packed already.
    const auto oldIds = VectorsTable::decodeRowids (oldRowIds);
    juce::MemoryBlock rowIdBlob, dataBlob;
    rowIdBlob.ensureSize (oldRowIds.getSize() + added.size() * 8);
    dataBlob.ensureSize (oldData.getSize() + added.size() * stride);
    {
        juce::MemoryOutputStream ids (rowIdBlob, false), data (dataBlob, false);
        const auto* oldBytes = static_cast<const char*> (oldData.getData());
        size_t o = 0, a = 0;
        while (o < oldIds.size() || a < added.size())
        {
            // Old rows 3 and 7 with a new row 5 come out as 3, 5, 7. Once one list is used up, the
            // other is copied to its end; the test of a against added.size() comes first so that
            // added[a] is not read past the end.
            const bool takeOld = a == added.size() || (o < oldIds.size() && oldIds[o] < added[a].first);
            if (! takeOld && o < oldIds.size() && oldIds[o] == added[a].first)
                return false;
            if (takeOld)
            {
                appendInt64 (ids, oldIds[o]);
                data.write (oldBytes + o * stride, stride);
                ++o;
            }
            else
            {
                appendInt64 (ids, added[a].first);
                data.write (added[a].second.getData(), added[a].second.getSize());
                ++a;
            }
        }
        ids.flush();
        data.flush();
    }

    // Counts the entries really merged, since added may be shorter than rows. The stored count has
    // to match the blobs, as the next append checks it against their sizes.
    const auto count = (int) (oldIds.size() + added.size());
    SqlLockTimings::Phase phase (timings, "vector.repackWrite", 1,
                                 (juce::int64) (rowIdBlob.getSize() + dataBlob.getSize()));
    SqlScopedStatement insert (database, "INSERT OR REPLACE INTO VectorClusters (feature, engine, centroidSet, "
                                         "cluster, count, rowids, data, dirty) VALUES (?,?,?,?,?,?,?,0)");
    insert->bind (1, (int) set.feature);
    insert->bind (2, set.engine);
    insert->bind (3, set.centroidSet);
    insert->bind (4, cluster);
    insert->bind (5, count);
    insert->bind (6, rowIdBlob);
    insert->bind (7, dataBlob);
    [[maybe_unused]] const bool stepped = insert->step(); // a failure is reported by the layer
    return true;
}

//==============================================================================
VectorClusterIndex::Progress VectorClusterIndex::maintain (int engine, Budget budget,
                                                           const std::function<bool()>& shouldStop)
{
    // Does one slice of work for one engine, harmony before rhythm. An exit through stopHere
    // reports unfinished, and the next call goes on from what the database and buildWalks hold, so
    // nothing needs undoing. Rows count against the budget once they are read for placing; packing
    // whole clusters does not count.
    Progress p;
    const double start = now();
    int used = 0;
    // Reading and clearing the flag in one exchange means that a flag raised during this slice
    // survives for the next one. While it stays down, caughtUp spares the top-up a scan for
    // features already found complete.
    if (newRowsWritten.exchange (false))
        caughtUp.clear();

    const auto timeUp = [&] { return now() - start >= (double) budget.ms; };
    const auto stopAsked = [&] { return shouldStop != nullptr && shouldStop(); };
    const auto stopHere = [&p]
    {
        p.unfinished = true;
        return p;
    };

    for (const auto feature : {VectorFeature::harmony, VectorFeature::rhythm})
    {
        if (vectors.centroidSetsFor (engine, feature).empty())
            continue;
        if (used >= budget.rows || timeUp() || stopAsked())
            return stopHere();

        const std::pair<int, int> key{engine, (int) feature};
        if (const auto* active = activeSet (engine, feature); active != nullptr && caughtUp.count (key) == 0)
        {
            // A pass that packed the active set's clusters may have been cut short (by a
            // restart, say) after the set had already become active: once per set in the life
            // of the index, pack the clusters it left out before the top-up.
            const std::tuple<int, int, int> repairKey{engine, (int) feature, active->centroidSet};
            // The key holds the set's number, so a set that becomes active later gets a check of
            // its own. It is entered only after the repair finished, so a stopped repair is tried
            // again.
            if (activeSetsRepaired.count (repairKey) == 0)
            {
                if (! repairActiveSet (*active, shouldStop))
                    return stopHere();
                activeSetsRepaired.insert (repairKey);
            }

            // The cursor starts at the first row on each call and moves past the batches written,
            // so a row refused because it changed is not met again within this call.
            juce::int64 cursor = 0;
            while (caughtUp.count (key) == 0)
            {
                if (budget.rows - used <= 0 || timeUp() || stopAsked())
                    return stopHere();
                const int n = topUpBatch (*active, std::min (budget.rows - used, maxBatchRows), cursor);
                if (n == 0)
                    caughtUp.insert (key);
                p.toppedUp += n;
                used += n;
            }
        }

        const auto* active = activeSet (engine, feature);
        // chooseTarget answers nothing both when no move is due and when the drop of a stale set
        // was stopped. This flag tells the two apart, so it is cleared before each choice.
        staleDropStopped = false;
        const auto target = chooseTarget (engine, feature, active, shouldStop);
        if (staleDropStopped)
            p.unfinished = true; // the stale set's drop goes on in a later slice
        if (! target)
            continue;
        const auto* set = loadSet (*target);
        if (set == nullptr)
            continue;

        // The walk is kept in the index between calls, so the next slice goes on after the last
        // chunk written rather than from the first row.
        auto& walk = buildWalks[*target];
        if (used >= budget.rows)
            return stopHere();

        juce::int64 unassignable = 0;
        for (;;)
        {
            if (timeUp() || stopAsked())
                return stopHere();
            const int n = buildBatch (*set, std::min (budget.rows - used, maxBatchRows), walk);
            if (n > 0)
            {
                p.assigned += n;
                used += n;
                if (used >= budget.rows)
                    return stopHere();
                continue;
            }
            // An empty batch ends a walk. If the walk met no rows at all, the set is complete;
            // otherwise rows may have appeared behind the cursor and another walk is due, as long
            // as the walks keep shrinking: 500 rows, then 40, then none.
            if (walk.placed == 0)
                break;
            if (walk.placed >= walk.lastPlaced)
            {
                // The walks stopped shrinking: what is left is written faster than it is placed.
                unassignable = vectors.countRowsNeedingAssignment (engine, feature, *target);
                break;
            }
            // Rows written behind the walk are found by a walk from the start.
            walk = {0, 0, walk.placed};
            if (used >= budget.rows)
                return stopHere();
        }

        // Cleared before packing, so that after a packing pass cut short the next slice starts a
        // new walk, which places rows written in the meantime before the clusters are packed
        // again.
        walk = {};
        // Copied now, because invalidateCache below ends the life of active and set.
        const int fromSet = active != nullptr ? active->centroidSet : 0;
        const int k = set->k;

        // The whole pass runs again when it is cut short: until every cluster is packed the
        // set holds fewer packed rows than it will, and a time check would never finish it.
        auto packing = holds ("index-blob-pass");
        // Each cluster number is visited, with or without members, since rebuildCluster also
        // removes the row of one that has become empty. Only a stop request or a step that does
        // not run ends the pass; the row and time budgets are not checked here.
        for (int cluster = 0; cluster < k; ++cluster)
        {
            if (stopAsked())
                return stopHere();
            if (! packing.step ([&] { rebuildCluster (feature, engine, *target, cluster); }))
                return stopHere();
        }

        // The old set goes only after the new one is packed in full, so it is there to serve until
        // then. A drop cut short just marks the slice as unfinished: a later chooseTarget finds
        // what is left, whichever of the two sets is active by then.
        if (fromSet != 0 && fromSet != *target && ! dropSet (engine, feature, fromSet, shouldStop))
            p.unfinished = true;

        const int toSet = *target;
        // The walk reference is dead after this line. Clearing the caches makes activeSet ask the
        // database again, and removing the caughtUp entry, which spoke for the old set, has the
        // next slice top up the new one.
        buildWalks.erase (toSet);
        invalidateCache(); // set and active pointers of this slice are not used past here
        caughtUp.erase (key);

        // The move is reported only if the database now names the new set as active; otherwise the
        // slice ends here without claiming it.
        if (vectors.activeCentroidSet (engine, feature) != std::optional<int> (toSet))
            return p;

        juce::int64 rows = 0;
        {
            SqlScopedStatement select (
                database, "SELECT sum(count) FROM VectorClusters WHERE feature=? AND engine=? AND centroidSet=?");
            select->bind (1, (int) feature);
            select->bind (2, engine);
            select->bind (3, toSet);
            if (select->step() && ! select->isDone())
                rows = select->getColumnInt64 (0);
        }
        p.moved = true;
        p.fromSet = fromSet;
        p.toSet = toSet;
        p.k = k;
        p.rows = rows;
        p.unassignable += unassignable;
    }
    return p;
}

// Packs the clusters an interrupted pass left out. It returns false when stopped or when a step
// does not run, and maintain then leaves the set unrecorded so that the check runs again.
bool VectorClusterIndex::repairActiveSet (const LoadedSet& active, const std::function<bool()>& shouldStop)
{
    // The clusters that hold an ok assigned row but have no packed row. A cluster row is read
    // whole (blobs too) whenever SQLite visits it, so the packed clusters are listed in one pass
    // rather than looked up once for every assignment.
    std::set<int> packed;
    {
        SqlScopedStatement select (database,
                                   "SELECT cluster FROM VectorClusters WHERE feature=? AND engine=? AND centroidSet=?");
        select->bind (1, (int) active.feature);
        select->bind (2, active.engine);
        select->bind (3, active.centroidSet);
        while (select->step() && ! select->isDone())
            packed.insert (select->getColumnInt (0));
    }
    std::vector<int> unpacked;
    {
        SqlScopedStatement select (database, "SELECT DISTINCT cluster FROM VectorAssignments WHERE feature=? AND "
                                             "engine=? AND centroidSet=? AND cluster >= 0 ORDER BY 1");
        select->bind (1, (int) active.feature);
        select->bind (2, active.engine);
        select->bind (3, active.centroidSet);
        while (select->step() && ! select->isDone())
            if (const int cluster = select->getColumnInt (0); packed.count (cluster) == 0)
                unpacked.push_back (cluster);
    }
    std::vector<int> clusters;
    for (const int cluster : unpacked)
    {
        // An unpacked cluster is no gap if none of its vectors is ok, since rebuildCluster would
        // store no row for it. LIMIT 1 ends the join at the first ok member.
        SqlScopedStatement select (
            database, "SELECT 1 FROM VectorAssignments a JOIN Vectors v ON v.itemrowid = a.itemrowid AND v.feature = "
                      "a.feature AND v.engine = a.engine AND v.status = 1 AND v.data IS NOT NULL WHERE a.feature=? AND "
                      "a.engine=? AND a.centroidSet=? AND a.cluster=? LIMIT 1");
        select->bind (1, (int) active.feature);
        select->bind (2, active.engine);
        select->bind (3, active.centroidSet);
        select->bind (4, cluster);
        if (select->step() && ! select->isDone())
            clusters.push_back (cluster);
    }

    auto packing = holds ("index-blob-pass");
    for (const int cluster : clusters)
    {
        if (shouldStop != nullptr && shouldStop())
            return false;
        if (! packing.step ([&] { rebuildCluster (active.feature, active.engine, active.centroidSet, cluster); }))
            return false;
    }
    return true;
}

std::optional<int> VectorClusterIndex::chooseTarget (int engine, VectorFeature feature, const LoadedSet* active,
                                                     const std::function<bool()>& shouldStop)
{
    // Decides which set to build next; an empty answer means stay. Sets that already have
    // assignments come before any new choice: beside an active set, one with a larger k is carried
    // on, and one met on the way whose k is no larger is dropped.
    const auto sets = vectors.centroidSetsFor (engine, feature);
    if (sets.empty())
        return {};

    if (active != nullptr)
    {
        for (const auto& set : sets)
        {
            if (set.centroidSet == active->centroidSet || ! vectors.hasAssignments (engine, feature, set.centroidSet))
                continue;
            if (set.k > active->k)
                return set.centroidSet; // its build carries on
            if (! dropSet (engine, feature, set.centroidSet, shouldStop))
            {
                staleDropStopped = true;
                return {};
            }
            warn ("VectorClusterIndex: dropped a stale partial index", __LINE__,
                  "set " + juce::String (set.centroidSet));
        }
    }
    else
    {
        for (const auto& set : sets)
            if (vectors.hasAssignments (engine, feature, set.centroidSet))
                return set.centroidSet; // a build that was under way
    }

    const auto counts = vectors.countOkRowsBySource (engine, feature);
    // Without a single ok vector there is nothing to place, however many library items could get
    // one.
    if (counts.server == 0 && counts.local == 0)
        return {};
    // Every eligible library item may get a server vector; the user's own files count once
    // they have one.
    const double n = (double) (vectors.countEligibleItems() + counts.local);
    // The wished-for number of clusters, left fractional. At 300, sets of k 256 and 512 lie 44 and
    // 212 away, so 256 is taken. The max keeps a target of 0 from dividing by zero.
    const double desired = n / (double) std::max (1, targetRowsPerCluster);

    const auto* nearest = &sets.front();
    for (const auto& set : sets)
        if (std::abs (set.k - desired) < std::abs (nearest->k - desired))
            nearest = &set; // ties stay with the earlier: the smaller k, then the older file

    if (active == nullptr)
        return nearest->centroidSet;
    // A move goes only to a larger k, and only when the expected rows exceed moveThreshold per
    // cluster of the active set: 64,000 rows over k 256 average 250. The average is taken over the
    // active k, not the new one.
    if (nearest->k <= active->k || n / (double) active->k <= (double) moveThreshold)
        return {};
    return nearest->centroidSet;
}

// Places one batch and packs it into the active set in one transaction per cluster, so an
// assignment and its packed entry are written together. Zero means that no row is waiting after
// the cursor. A stopped batch still returns its size, so the caller does not take the set for
// caught up.
int VectorClusterIndex::topUpBatch (const LoadedSet& set, int limit, juce::int64& afterRowid)
{
    auto rows = placeUnassignedRows (set, limit, afterRowid);
    if (rows.empty())
        return 0;
    const int batchSize = (int) rows.size();
    // Taken before the sort, while the rows still stand in row id order; afterwards the last row
    // is merely one of the highest cluster.
    const juce::int64 lastRowid = rows.back().rowid;

    // By cluster, those that fit no centroid (-1) first; row id order within each.
    std::stable_sort (rows.begin(), rows.end(),
                      [] (const PlacedRow& a, const PlacedRow& b) { return a.cluster < b.cluster; });

    auto& timings = timingsOf (database);
    auto series = holds ("index-top-up");
    std::vector<const PlacedRow*> written;
    for (auto first = rows.begin(); first != rows.end();)
    {
        const int cluster = first->cluster;
        // Finds the end of this cluster's run, which works only because the sort made its rows
        // neighbours.
        const auto last =
            std::find_if (first, rows.end(), [cluster] (const PlacedRow& row) { return row.cluster != cluster; });
        const bool stepped = series.step (
            [&]
            {
                // written points into rows, which is not changed again after the sort. Rows whose
                // vector changed in the meantime are missing from it, so their outdated floats do
                // not reach the blobs.
                written.clear();
                {
                    SqlLockTimings::Phase phase (timings, "vector.assignWrite");
                    for (auto row = first; row != last; ++row)
                        if (assignIfUnchanged (set, *row))
                            written.push_back (&*row);
                    phase.setItems ((juce::int64) written.size());
                }
                // Only the rows just assigned join the cluster: they are packed onto its blobs
                // as they are. A cluster whose members changed otherwise is repacked in full.
                if (cluster < 0 || written.empty())
                    return;
                const bool allRead = std::all_of (written.begin(), written.end(),
                                                  [] (const PlacedRow* row) { return row->stored.has_value(); });
                if (! allRead || ! appendToPackedCluster (set, cluster, written))
                    rebuildCluster (set.feature, set.engine, set.centroidSet, cluster);
            });
        if (! stepped)
            return batchSize; // the same rows are read again by the next batch
        first = last;
    }

    // Clusters marked dirty elsewhere are repacked in one closing step. The cursor moves only now,
    // since the early return above must leave it in front of rows that were not written.
    series.step ([this] { rebuildDirtyClusters(); });
    afterRowid = lastRowid;
    return batchSize;
}

// Writes assignments only. Packing waits until maintain has finished the walks, because packed
// rows are what brings a set into the active-set choice. The number of rows read is returned, so 0
// marks the end of a walk.
int VectorClusterIndex::buildBatch (const LoadedSet& set, int limit, BuildWalk& walk)
{
    const auto rows = placeUnassignedRows (set, limit, walk.afterRowid);
    auto& timings = timingsOf (database);
    auto series = holds ("index-build");
    for (size_t first = 0; first < rows.size(); first += buildChunkRows)
    {
        const size_t last = std::min (rows.size(), first + buildChunkRows);
        const bool written = series.step (
            [&]
            {
                SqlLockTimings::Phase phase (timings, "vector.assignWrite");
                juce::int64 assigned = 0;
                for (size_t i = first; i < last; ++i)
                    if (assignIfUnchanged (set, rows[i]))
                        ++assigned;
                phase.setItems (assigned);
            });
        if (! written)
            break;
        // Moved on after each chunk, so a stop after two of five chunks resumes behind the 400th
        // row. placed counts the rows handled, including those refused because their vector
        // changed, so it measures the walk and not the assignments.
        walk.afterRowid = rows[last - 1].rowid;
        walk.placed += (juce::int64) (last - first);
    }
    return (int) rows.size();
}

bool VectorClusterIndex::dropSet (int engine, VectorFeature feature, int centroidSet,
                                  const std::function<bool()>& shouldStop)
{
    // Removes the packed rows, then the assignments, and returns false if cut short. Nothing has
    // to be remembered for going on later: the next call lists the blobs still there, and
    // chooseTarget can find the set through its remaining assignments.
    const auto stopAsked = [&] { return shouldStop != nullptr && shouldStop(); };
    const auto clusters = vectors.clustersWithBlobs (engine, feature, centroidSet);
    // Packed rows go first, so that the set leaves the active-set choice; an active set
    // loses them all at once, so that it never serves searches half-dropped.
    const bool isActive = vectors.activeCentroidSet (engine, feature) == std::optional<int> (centroidSet);
    // The step is the whole list for the active set and one cluster for another: 40 clusters make
    // one transaction or forty shorter ones.
    const size_t step = isActive ? std::max<size_t> (1, clusters.size()) : 1;

    auto series = holds ("index-drop-set");
    for (size_t first = 0; first < clusters.size(); first += step)
    {
        if (stopAsked())
            return false;
        const size_t last = std::min (clusters.size(), first + step);
        if (! series.step (
                [&]
                {
                    for (size_t i = first; i < last; ++i)
                        vectors.removeBlob (engine, feature, centroidSet, clusters[i]);
                }))
            return false;
    }

    for (;;)
    {
        if (stopAsked())
            return false;
        int removed = 0;
        if (! series.step ([&]
                           { removed = vectors.removeAssignmentsUnderSet (engine, feature, centroidSet,
                                                                         dropAssignmentsPerStep); }))
            return false;
        // A batch below the limit proves the end: 12,000 assignments go as 5000, 5000 and 2000,
        // while exactly 10,000 take a third, empty batch.
        if (removed < dropAssignmentsPerStep)
            return true;
    }
}

VectorClusterIndex::Report VectorClusterIndex::check()
{
    using Key = std::tuple<int, int, int>; // engine, feature, set
    struct Entry
    {
        SetReport report;
        std::vector<int> counts;
    };
    // The three queries below each see the index from another side, and their figures meet here by
    // set. entryFor creates an entry on first sight, so a set that only one query finds is
    // reported too. The check only reads; it repairs nothing.
    std::map<Key, Entry> entries;
    const auto entryFor = [&entries] (int engine, int feature, int centroidSet) -> Entry&
    {
        auto& entry = entries[{engine, feature, centroidSet}];
        entry.report.engine = engine;
        entry.report.feature = (VectorFeature) feature;
        entry.report.centroidSet = centroidSet;
        return entry;
    };
    const juce::String okRowJoin = "JOIN Vectors v ON v.itemrowid = a.itemrowid AND v.feature = a.feature AND "
                                   "v.engine = a.engine AND v.status = 1 AND v.data IS NOT NULL ";
    {
        SqlScopedStatement select (database, "SELECT c.feature, c.engine, c.centroidSet, c.count, c.dirty, (SELECT "
                                             "count(*) FROM VectorAssignments a " +
                                                 okRowJoin +
                                                 "WHERE a.feature=c.feature AND a.engine=c.engine AND "
                                                 "a.centroidSet=c.centroidSet AND a.cluster=c.cluster) FROM "
                                                 "VectorClusters c");
        while (select->step() && ! select->isDone())
        {
            // This query puts the feature before the engine, the two below the other way round,
            // hence the swapped column numbers.
            auto& entry = entryFor (select->getColumnInt (1), select->getColumnInt (0), select->getColumnInt (2));
            const int count = select->getColumnInt (3);
            entry.report.rows += count;
            entry.report.dirty += select->getColumnInt (4);
            // The stored count is compared with the ok members found by the join. A member that
            // rebuildCluster skipped because its size did not fit therefore shows up as a
            // mismatch.
            if (count != select->getColumnInt (5))
                ++entry.report.mismatches;
            if (count > 0)
            {
                ++entry.report.clusters;
                entry.counts.push_back (count);
            }
        }
    }
    {
        // Finds members whose cluster has no packed row at all, which the first query cannot see
        // because it starts from VectorClusters. Rows at cluster -1 are left out, as they belong
        // to no cluster.
        SqlScopedStatement select (database, "SELECT a.engine, a.feature, a.centroidSet, count(*) FROM "
                                             "VectorAssignments a " +
                                                 okRowJoin +
                                                 "WHERE a.cluster >= 0 AND NOT EXISTS (SELECT 1 FROM VectorClusters "
                                                 "c WHERE c.feature=a.feature AND c.engine=a.engine AND "
                                                 "c.centroidSet=a.centroidSet AND c.cluster=a.cluster) GROUP BY "
                                                 "1,2,3");
        while (select->step() && ! select->isDone())
            entryFor (select->getColumnInt (0), select->getColumnInt (1), select->getColumnInt (2))
                .report.rowsWithoutBlob += select->getColumnInt64 (3);
    }
    {
        // Counts assignments of any kind, including those at cluster -1 or with a vector that is
        // not ok, so assigned may rightly exceed rows.
        SqlScopedStatement select (database,
                                   "SELECT a.engine, a.feature, a.centroidSet, k.k, count(*) FROM VectorAssignments a "
                                   "JOIN CentroidSets k ON k.centroidSet = a.centroidSet GROUP BY 1,2,3,4");
        while (select->step() && ! select->isDone())
        {
            auto& entry = entryFor (select->getColumnInt (0), select->getColumnInt (1), select->getColumnInt (2));
            entry.report.k = select->getColumnInt (3);
            entry.report.assigned += select->getColumnInt64 (4);
        }
    }

    Report report;
    for (auto& [key, entry] : entries)
    {
        auto& set = entry.report;
        // A set with packed rows but no assignments does not appear in the third query, so its k
        // is looked up here.
        if (set.k == 0)
        {
            SqlScopedStatement select (database, "SELECT k FROM CentroidSets WHERE centroidSet=?");
            select->bind (1, set.centroidSet);
            if (select->step() && ! select->isDone())
                set.k = select->getColumnInt (0);
        }
        set.active = vectors.activeCentroidSet (set.engine, set.feature) == std::optional<int> (set.centroidSet);
        // Rows without a place are counted for the active set alone; for a set still being built
        // they are simply the work ahead, and the figure keeps its default.
        if (set.active)
            set.unassigned = vectors.countRowsNeedingAssignment (set.engine, set.feature, set.centroidSet);

        auto& counts = entry.counts;
        if (! counts.empty())
        {
            std::sort (counts.begin(), counts.end());
            const size_t n = counts.size();
            // With an even number of clusters this is the upper of the two middle values: counts
            // 2, 4, 6, 8 give 6.
            set.median = counts[n / 2];
            // The rank is rounded up and then moved back by one to an index: for 10 clusters 9.5
            // becomes rank 10, index 9, the largest. The list is not empty here, so n - 1 cannot
            // wrap around.
            set.p95 = counts[std::min (n - 1, (size_t) std::ceil ((double) n * 0.95) - 1)];
            set.largest = counts.back();
            // A tenth rounded down, but at least one: 25 clusters give the largest 2. The sum
            // below starts from a 64-bit zero, so it is carried in 64 bits although the counts are
            // ints.
            const size_t top = std::max<size_t> (1, n / 10);
            const auto topRows = std::accumulate (counts.end() - (std::ptrdiff_t) top, counts.end(), (juce::int64) 0);
            set.topDecileShare = set.rows > 0 ? (double) topRows / (double) set.rows : 0.0;
        }
        report.sets.push_back (set);
    }
    return report;
}
