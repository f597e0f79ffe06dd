#include "Vectors/VectorClusterIndex.h"

#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Logging/SvError.h"
#include "Vectors/HarmonyVectorMaths.h"
#include "Vectors/VectorCodec.h"

#include <array>
#include <cmath>
#include <limits>

namespace
{
constexpr int maxPauseMs = 100;

SqlLockTimings& timingsOf (SqliteDB& database)
{
    return database.getConnection()->getLockTimings();
}

void warn (const juce::String& message, int line, const juce::String& additionalData)
{
    SvError (message, __FILE__, line, SvStructuredLogger::warning).withAdditionalData (additionalData).raise();
}

VectorClusterIndex::LoadedSet toLoadedSet (VectorsTable::StoredCentroidSet&& stored)
{
    VectorClusterIndex::LoadedSet set;
    set.centroidSet = stored.centroidSet;
    set.engine = stored.engine;
    set.feature = stored.feature;
    set.k = stored.k;
    set.dim = stored.dimension;
    set.centroids = std::move (stored.centroids);
    set.norms.assign ((size_t) std::max (0, set.k), 0.0f);
    if (set.dim < 1)
        return set;
    for (size_t j = 0; j < set.norms.size(); ++j)
    {
        double sum = 0.0;
        for (size_t i = 0; i < (size_t) set.dim; ++i)
        {
            const double value = set.centroids[j * (size_t) set.dim + i];
            sum += value * value;
        }
        set.norms[j] = (float) sum;
    }
    return set;
}

void appendInt64 (juce::MemoryOutputStream& out, juce::int64 value)
{
    [[maybe_unused]] const bool written = out.writeInt64 (value); // juce writes little-endian
}
} // namespace

juce::String VectorClusterIndex::Progress::describe() const
{
    juce::StringArray parts;
    if (rowsToppedUp > 0)
        parts.add ("topped up " + juce::String (rowsToppedUp) + " rows");
    if (rowsAssignedToBuildingSet > 0)
        parts.add ("assigned " + juce::String (rowsAssignedToBuildingSet) + " rows to the set being built");
    if (activeSetSwitched)
        parts.add ("switched the active set");
    return parts.joinIntoString ("; ");
}

//==============================================================================
VectorClusterIndex::ShortHolds::ShortHolds (SqliteDB& db, juce::String holdPurpose, Clock clockToUse,
                                            Sleep sleepToUse)
    : database (db), purpose (std::move (holdPurpose)), clock (std::move (clockToUse)), sleep (std::move (sleepToUse))
{
    if (clock == nullptr)
        clock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    if (sleep == nullptr)
        sleep = [] (int milliseconds) { juce::Thread::sleep (milliseconds); };
}

void VectorClusterIndex::ShortHolds::pause()
{
    const double held = lastHoldMs;
    lastHoldMs = 0.0;
    // std::nearbyint follows the default rounding mode, which rounds halves to even.
    const double rounded = std::nearbyint (held);
    if (rounded >= 1.0)
        sleep ((int) std::min (rounded, (double) maxPauseMs));
}

bool VectorClusterIndex::ShortHolds::step (const std::function<void()>& writes)
{
    pause();
    if (SqlConnection::isCurrentThreadAskedToExit())
        return false;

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

void VectorClusterIndex::invalidateCache()
{
    const std::lock_guard<std::mutex> guard (cacheLock);
    setCache.clear();
    activeSetCache.clear();
}

const VectorClusterIndex::LoadedSet* VectorClusterIndex::loadSet (int centroidSet)
{
    {
        const std::lock_guard<std::mutex> guard (cacheLock);
        if (const auto cached = setCache.find (centroidSet); cached != setCache.end())
            return cached->second ? &*cached->second : nullptr;
    }

    // Read without the lock: another thread's statements need not wait for this one's. Two
    // threads that load the same set at once keep the first entry made.
    std::optional<LoadedSet> loaded;
    if (auto stored = vectors.loadCentroidSet (centroidSet))
        loaded = toLoadedSet (std::move (*stored));

    const std::lock_guard<std::mutex> guard (cacheLock);
    const auto [entry, inserted] = setCache.try_emplace (centroidSet, std::move (loaded));
    if (inserted && ! entry->second)
        warn ("VectorClusterIndex: centroid set could not be loaded", __LINE__, juce::String (centroidSet));
    return entry->second ? &*entry->second : nullptr;
}

const VectorClusterIndex::LoadedSet* VectorClusterIndex::activeSet (int engine, VectorFeature feature)
{
    const std::pair<int, int> key{engine, (int) feature};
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
        active = activeSetCache.try_emplace (key, active).first->second;
    }
    return active ? loadSet (*active) : nullptr;
}

VectorClusterIndex::Nearest VectorClusterIndex::nearestIn (const LoadedSet& set, VectorFeature feature,
                                                           const std::vector<float>& vector)
{
    const auto dim = vector.size();
    if (set.dim < 1 || dim != (size_t) set.dim || set.k < 1 || set.centroids.size() != (size_t) set.k * dim ||
        set.norms.size() != (size_t) set.k)
        return {};

    const size_t rotations =
        feature == VectorFeature::harmony && dim == (size_t) HarmonyVectorMaths::dimension ? 12 : 1;

    // The rotated queries side by side ([i][r]), so that one pass over a centroid sums all
    // twelve dot products at once; each sum still runs over i in order, as one rotation alone
    // would.
    std::vector<double> queries (dim * rotations);
    std::array<double, 12> squaredLengths{};
    for (size_t r = 0; r < rotations; ++r)
    {
        const auto rotated = r == 0 ? vector : HarmonyVectorMaths::rotate (vector, (int) r);
        double sum = 0.0;
        for (size_t i = 0; i < dim; ++i)
        {
            const double value = rotated[i];
            queries[i * rotations + r] = value;
            sum += value * value;
        }
        squaredLengths[r] = sum;
    }

    // Scanned cluster by cluster, yet the winner is the one a scan by rotation, then cluster,
    // with a strictly smaller distance would keep: ties go to the lower rotation, then the
    // lower cluster. A NaN distance compares false both ways and never wins.
    Nearest best;
    best.distance = std::numeric_limits<float>::infinity();
    std::array<double, 12> dots{};
    for (size_t j = 0; j < (size_t) set.k; ++j)
    {
        dots.fill (0.0);
        const float* centroid = set.centroids.data() + j * dim;
        for (size_t i = 0; i < dim; ++i)
        {
            const double c = centroid[i];
            const double* q = queries.data() + i * rotations;
            for (size_t r = 0; r < rotations; ++r)
                dots[r] += c * q[r];
        }
        for (size_t r = 0; r < rotations; ++r)
        {
            const auto distance = (float) ((double) set.norms[j] + squaredLengths[r] - 2.0 * dots[r]);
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

    if (! best.found)
        return {};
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
    if (set == nullptr || set->feature != feature)
        return {};
    return nearestIn (*set, feature, vector);
}

//==============================================================================
int VectorClusterIndex::assign (int engine, const std::vector<VectorsTable::WrittenVector>& written)
{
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
    const auto* set = loadSet (centroidSet);
    if (set == nullptr)
        return false;

    auto& timings = timingsOf (database);
    const auto dim = (size_t) set->dim;
    juce::MemoryBlock rowIdBlob, dataBlob;
    int count = 0;
    {
        SqlLockTimings::Phase phase (timings, "vector.repackRead");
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
                if (stored.getSize() != 2 * dim)
                    continue;
                data.write (stored.getData(), stored.getSize());
            }
            appendInt64 (rowIds, select->getColumnInt64 (0));
            ++count;
        }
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

std::vector<VectorClusterIndex::PlacedRow> VectorClusterIndex::placeUnassignedRows (const LoadedSet& set, int limit,
                                                                                    juce::int64 afterRowid)
{
    auto& timings = timingsOf (database);
    std::vector<PlacedRow> placed;
    for (auto& row : vectors.rowsNeedingAssignment (set.engine, set.feature, set.centroidSet, afterRowid, limit))
    {
        PlacedRow entry{row.rowId, set.feature, std::move (row.floats), -1, 0};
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

bool VectorClusterIndex::assignIfUnchanged (const LoadedSet& set, const PlacedRow& placed)
{
    if (! vectors.okVectorIs (placed.rowid, set.engine, set.feature, placed.vector))
        return false;
    vectors.setAssignment (placed.rowid, set.feature, set.engine, set.centroidSet, placed.cluster, placed.shift, false);
    return true;
}

VectorClusterIndex::Progress VectorClusterIndex::maintain (int, Budget, const std::function<bool()>&)
{
    return {};
}
