#pragma once

#include "Databases/LocalSampleDatabase.h"
#include "Vectors/VectorClusterIndex.h"
#include "Vectors/VectorsTable.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace svtest
{
/** A vector store for tests: records every call, keeps the rows written per item and
    feature, and answers itemsNeedingServerVectors from a scripted list of candidates, less
    those whose two features are settled (ok or unavailable, or written at or after the
    cutoff). Any thread (one lock). */
class RecordingVectorsTable : public VectorsTable
{
public:
    struct Call
    {
        juce::String operation;
        juce::int64 rowId = 0;
        juce::Uuid item;
        int engineId = 0;
        size_t vectorCount = 0;
    };

    struct Row
    {
        int status = 0;
        juce::String digest;
        size_t length = 0;
        juce::int64 writtenAt = 0;
    };

    using VectorsTable::VectorsTable;

    /** The candidates, in any order. */
    void setCandidates (std::vector<ItemRef> items)
    {
        const std::lock_guard<std::mutex> guard (lock);
        std::sort (items.begin(), items.end(), [] (const ItemRef& a, const ItemRef& b) { return a.rowId < b.rowId; });
        candidates = std::move (items);
    }

    void setPurgeOrphansResult (int removed) { orphans = removed; }
    /** Runs on the purging thread at each purge, before it returns; set it before the purges. */
    void setPurgeAction (std::function<void()> action) { purgeAction = std::move (action); }
    /** The time written rows carry; 0 uses the clock. */
    void setWriteTime (juce::int64 seconds) { writeTime = seconds; }

    std::vector<WrittenVector> writeServerVectors (juce::int64 rowId, const juce::Uuid& item, int engine,
                                                   const std::vector<ServerVector>& vectors) override
    {
        auto written = VectorsTable::writeServerVectors (rowId, item, engine, vectors);
        const std::lock_guard<std::mutex> guard (lock);
        calls.push_back ({"writeServerVectors", rowId, item, engine, vectors.size()});
        const juce::int64 now = writeTime != 0 ? writeTime.load() : juce::Time::currentTimeMillis() / 1000;
        for (const auto& vector : vectors)
        {
            // The base store decides what it refuses: an ok vector it did not write.
            const bool refused =
                vector.status == ok
                && ((int) vector.data.size() != getDimension (engine, vector.feature)
                    || ! std::all_of (vector.data.begin(), vector.data.end(),
                                      [] (float value) { return std::isfinite (value); }));
            if (! refused)
                rows[{rowId, vector.feature}] = Row{vector.status, vector.digest, vector.data.size(), now};
        }
        return written;
    }

    void removeItem (juce::int64 rowId) override { record ({"removeItem", rowId, {}, 0, 0}); }
    void removeAllItems() override { record ({"removeAllItems", 0, {}, 0, 0}); }

    std::vector<ItemRef> itemsNeedingServerVectors (int engine, juce::int64 cutoff, juce::int64 afterRowId,
                                                    int limit) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        calls.push_back ({"itemsNeedingServerVectors", afterRowId, {}, engine, 0});
        std::vector<ItemRef> found;
        for (const auto& candidate : candidates)
        {
            if ((int) found.size() >= limit)
                break;
            if (candidate.rowId > afterRowId &&
                ! (isSettled (candidate.rowId, VectorFeature::harmony, cutoff) &&
                   isSettled (candidate.rowId, VectorFeature::rhythm, cutoff)))
                found.push_back (candidate);
        }
        return found;
    }

    int purgeOrphans() override
    {
        record ({"purgeOrphans", 0, {}, 0, 0});
        if (purgeAction != nullptr)
            purgeAction();
        return orphans;
    }

    std::vector<Call> getRecordedCalls() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return calls;
    }

    /** The row of the item's feature; status 0 when none was written. */
    Row getRow (juce::int64 rowId, VectorFeature feature) const
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = rows.find ({rowId, feature});
        return found != rows.end() ? found->second : Row{};
    }

    size_t getNumRows() const
    {
        const std::lock_guard<std::mutex> guard (lock);
        return rows.size();
    }

private:
    void record (Call call)
    {
        const std::lock_guard<std::mutex> guard (lock);
        calls.push_back (std::move (call));
    }

    bool isSettled (juce::int64 rowId, VectorFeature feature, juce::int64 cutoff) const // under lock
    {
        const auto found = rows.find ({rowId, feature});
        return found != rows.end() &&
               (found->second.status == ok || found->second.status == unavailable || found->second.writtenAt >= cutoff);
    }

    mutable std::mutex lock;
    std::vector<Call> calls;
    std::vector<ItemRef> candidates;
    std::map<std::pair<juce::int64, VectorFeature>, Row> rows;
    std::atomic<int> orphans{0};
    std::atomic<juce::int64> writeTime{0};
    std::function<void()> purgeAction;
};

/** A cluster index for tests: counts what it is offered and asked. */
class RecordingVectorClusterIndex : public VectorClusterIndex
{
public:
    using VectorClusterIndex::VectorClusterIndex;

    int assign (int engine, const std::vector<VectorsTable::WrittenVector>& written) override
    {
        ++assignCalls;
        vectorsOffered += (int) written.size();
        return VectorClusterIndex::assign (engine, written);
    }

    int rebuildDirtyClusters() override
    {
        ++rebuilds;
        if (rebuildAction != nullptr)
            rebuildAction();
        return 0;
    }
    /** Runs on the rebuilding thread at each rebuild; set it before the rebuilds. */
    void setRebuildAction (std::function<void()> action) { rebuildAction = std::move (action); }

    /** Answers with the scripted progress when one is set, keeping what it was asked. */
    Progress maintain (int engine, Budget budget, const std::function<bool()>& shouldStop) override
    {
        if (! scriptedProgress)
            return VectorClusterIndex::maintain (engine, budget, shouldStop);
        maintainedEngine = engine;
        maintainedBudget = budget;
        return *scriptedProgress;
    }
    std::optional<Progress> scriptedProgress;
    int maintainedEngine = 0;
    Budget maintainedBudget;

    int getNumVectorsOffered() const noexcept { return vectorsOffered; }
    int getNumAssignCalls() const noexcept { return assignCalls; }
    int getNumRebuilds() const noexcept { return rebuilds; }

private:
    std::atomic<int> vectorsOffered{0}, assignCalls{0}, rebuilds{0};
    std::function<void()> rebuildAction;
};

/** Puts a recording store and index into the database and returns them. */
inline std::pair<RecordingVectorsTable*, RecordingVectorClusterIndex*>
installRecordingVectorStore (LocalSampleDatabase& database)
{
    auto store = std::make_unique<RecordingVectorsTable> (database.getDatabase());
    auto index = std::make_unique<RecordingVectorClusterIndex> (*store, database.getDatabase());
    auto result = std::make_pair (store.get(), index.get());
    database.useVectorStoreForTesting (std::move (store), std::move (index));
    return result;
}
} // namespace svtest
