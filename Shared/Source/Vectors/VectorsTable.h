#pragma once

#include "Databases/CloudItemFlags.h"
#include "Vectors/VectorFeature.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class SqliteDB;
class SqlScopedStatement;
struct CentroidSet;

/** The similarity-vector store of one item database: seven tables inside that database, beside
    CLOUDITEMS, whose row ids and uuids name the items a vector belongs to.

    One row per item, feature and engine in Vectors. A vector from the server replaces a local
    one; a local vector never replaces one from the server; a server status without a vector
    never replaces a stored vector. An assignment to a cluster exists only for an ok row with
    data, and whenever assignments go because their row changes or goes, their clusters are
    marked dirty.

    Every operation runs on the calling thread's own connection and, except purgeOrphans, begins
    no transaction: callers wrap related writes (and the cluster index's assignment of the rows
    written) in one transaction of their own. The operations are virtual so that a test can put
    a recording store in its place (LocalSampleDatabase::useVectorStoreForTesting).

    Owned by its item database, built when it opens; used by the sync thread, the user-content
    worker thread and the self-checks at once (the engine-id cache has its own lock). */
class VectorsTable
{
public:
    /** An engine's identity in the store; name and version identify it, the dimensions are the
        lengths its harmony and rhythm vectors must have. */
    struct Engine
    {
        juce::String name;
        juce::String version;
        int harmonyDimension = 0;
        int rhythmDimension = 0;
    };

    /** The engine under which both the server's vectors and those the sound-signature engine
        computes on this machine are stored. */
    static const Engine serverZezevaru;

    static const juce::String vectorsTable, assignmentsTable, clustersTable, enginesTable, centroidSetsTable,
        centroidsTable, sweepsTable;
    /** "feature", "engine", "centroidSet", "cluster". */
    static const juce::StringArray clusterIndexColumns;
    /** A leading-blank condition on CLOUDITEMS c: files that are not user content; its one
        parameter is bound to the user-content flag 0x100. */
    static const juce::String eligibleItemsWhere;

    enum Status : int
    {
        ok = 1,
        pending = 2,
        unavailable = 3
    };

    enum Source : int
    {
        server = 1,
        local = 2
    };

    /** A vector, or the server's word that it has none, as the server sends it. */
    struct ServerVector
    {
        VectorFeature feature = VectorFeature::harmony;
        int status = ok;
        juce::String digest;
        std::vector<float> data; ///< used only when the status is ok
    };

    /** A vector computed on this machine. */
    struct LocalVector
    {
        VectorFeature feature = VectorFeature::harmony;
        std::vector<float> floats;
    };

    /** A stored row as it lies in the table: its item row id and its encoded vector. */
    struct StoredRow
    {
        juce::int64 rowId = 0;
        juce::MemoryBlock data;
    };

    /** A row that has just received a vector and has no assignment yet. */
    struct WrittenVector
    {
        juce::int64 rowId = 0;
        VectorFeature feature = VectorFeature::harmony;
        std::vector<float> floats;
    };

    /** An item of the library as the vector store names it. */
    struct ItemRef
    {
        juce::int64 rowId = 0;
        juce::Uuid uuid;
    };

    /** What decides which items are loops and which have a tempo. */
    struct TempoMarkers
    {
        juce::int64 loopTagId = -1;
        juce::int64 oneShotTagId = -1;
        juce::int64 bpmAttributeId = -1;
    };

    /** The tempo condition of the local eligibility rule: loops want the loop tag or a bpm
        above 0, untagged items want neither. */
    enum class Tempo : int
    {
        loops = 0,
        untagged = 1
    };

    /** Creates what is missing of the schema. */
    explicit VectorsTable (SqliteDB& database);
    virtual ~VectorsTable() = default;

    //==============================================================================
    /** The engine's id, registering it on first use; the stored dimensions of an engine that
        exists are the ones every later check uses. 0 (no engine row has it, so writers refuse
        it) when the id can be neither read nor made. */
    virtual int engineId (const Engine& engine);
    /** The engine's id when it is registered; never registers. */
    std::optional<int> findEngineId (const Engine& engine);
    /** The stored dimension of the engine's vectors of that feature; 0 for an unknown engine. */
    int getDimension (int engine, VectorFeature feature) const;

    /** float32 for harmony, float16 for any other feature. */
    static juce::MemoryBlock encodeForStorage (VectorFeature feature, const std::vector<float>& floats);
    static std::vector<float> decodeStored (VectorFeature feature, const juce::MemoryBlock& bytes);

    //==============================================================================
    /** Stores the server's vectors and statuses of one item; returns the rows that received a
        vector. An ok vector of the wrong length, one holding a value that is no finite
        number, or one whose write failed, is skipped with a
        warning and the others are still written; an unknown engine writes nothing. */
    virtual std::vector<WrittenVector> writeServerVectors (juce::int64 rowId, const juce::Uuid& item, int engine,
                                                           const std::vector<ServerVector>& vectors);
    /** Stores vectors computed on this machine by the engine build named by digest; an ok
        server vector, or a local one of the same digest, stays. */
    virtual std::vector<WrittenVector> writeLocalVectors (juce::int64 rowId, const juce::Uuid& item, int engine,
                                                          const juce::String& digest,
                                                          const std::vector<LocalVector>& vectors);

    //==============================================================================
    /** Removes the assignments of one stored vector and marks their clusters dirty. */
    void removeAssignments (juce::int64 rowId, VectorFeature feature, int engine);
    /** Marks a cluster dirty; one that has no row yet is left alone. */
    void markClusterDirty (VectorFeature feature, int engine, int centroidSet, int cluster);
    /** Removes every vector and assignment of the item, marking the clusters dirty. */
    virtual void removeItem (juce::int64 rowId);
    /** Removes every vector, assignment and packed cluster (the item tables were emptied, and
        their row ids start again); engines, centroid sets and sweeps stay. */
    virtual void removeAllItems();
    /** Removes the vectors of items that are gone, or whose row id now belongs to another item,
        in a transaction of its own; the number of vector rows removed, 0 when the thread
        already holds a transaction. */
    virtual int purgeOrphans();

    //==============================================================================
    /** Up to limit files that are not user content, with row ids above afterRowId in
        increasing order, that lack for at least one feature a row that is ok, unavailable or
        written at or after since (seconds). */
    virtual std::vector<ItemRef> itemsNeedingServerVectors (int engine, juce::int64 since, juce::int64 afterRowId,
                                                            int limit);

    /** The local eligibility condition on CLOUDITEMS c, without "WHERE", with 13 parameters
        (bindNeedingLocalVectors). An empty extension list gives a condition that matches
        nothing. Extensions are spliced into the text with their quotes doubled. */
    static juce::String needingLocalVectorsWhere (const juce::StringArray& extensions, Tempo tempo);
    /** Binds the 13 parameters of that condition from index next on, advancing next. */
    static void bindNeedingLocalVectors (SqlScopedStatement& statement, int& next, int engine,
                                         const juce::String& digest, TempoMarkers markers);
    /** The first limit user-content files, by row id, that need local vectors of the engine. */
    std::vector<ItemRef> itemsNeedingLocalVectors (int engine, const juce::String& digest,
                                                   const juce::StringArray& extensions, TempoMarkers markers,
                                                   Tempo tempo, int limit);
    /** ORs the flags (only their analysis request bits) into the files that need local vectors
        of the engine; the number of items changed. Flagged items leave the set, so a second
        call changes nothing. */
    virtual int flagItemsNeedingLocalVectors (int engine, const juce::String& digest,
                                              const juce::StringArray& extensions, TempoMarkers markers, Tempo tempo,
                                              CloudItemFlags flags);
    /** Whether the user-content sweep has run for this engine generation. */
    virtual bool hasLocalSweep (int engine, const juce::String& digest);
    virtual void recordLocalSweep (int engine, const juce::String& digest);

    /** The number of files that are not user content. */
    juce::int64 countEligibleItems();

    //==============================================================================
    /** The stored bytes of an ok vector; nothing when there is no such row. */
    std::optional<juce::MemoryBlock> readOkData (juce::int64 rowId, int engine, VectorFeature feature);
    /** The decoded ok vector; nothing when there is none or it does not decode. */
    std::optional<std::vector<float>> readOkVector (juce::int64 rowId, int engine, VectorFeature feature);
    /** readOkVector for many rows in one statement: the decoded ok vectors of those rows that
        have one, by row id. */
    std::map<juce::int64, std::vector<float>> readOkVectors (const std::vector<juce::int64>& rowIds, int engine,
                                                             VectorFeature feature);
    /** Whether the stored ok vector has exactly these float bits (-0 and 0 differ). */
    bool okVectorIs (juce::int64 rowId, int engine, VectorFeature feature, const std::vector<float>& floats);

    //==============================================================================
    // Centroid sets. An installed set is never changed or deleted by the store; which set is
    // active is only the answer of activeCentroidSet, which follows the packed clusters.

    /** An installed set as centroidSetsFor lists it. */
    struct CentroidSetInfo
    {
        int centroidSet = 0;
        int k = 0;
        int fileVersion = 0;
    };

    /** An installed set read back: k x dimension floats, cluster 0 first. */
    struct StoredCentroidSet
    {
        int centroidSet = 0;
        int engine = 0;
        VectorFeature feature = VectorFeature::harmony;
        int k = 0;
        int dimension = 0;
        std::vector<float> centroids;
    };

    /** The outcome of installCentroidSet: the set's id (0 when it was refused or could not be
        written) and whether this call wrote it. */
    struct InstalledCentroidSet
    {
        int centroidSet = 0;
        bool inserted = false;
    };

    /** Installs a set under its engine (registering the engine when new), one CentroidSets row
        and k VectorCentroids rows of float32 data. A set already installed with the same
        engine, feature, k and file version keeps its id and nothing is written (its centroids
        are not compared); another file version is a set of its own.

        A set whose centroid list is not exactly k x d values (d: the engine's dimension of the
        set's feature), or whose k or d lies outside 1..CentroidSetFile::maxK or
        1..CentroidSetFile::maxDimension, is refused with one warning: {0, false}, nothing
        written. A set row that cannot be written also gives {0, false}; a centroid row that
        cannot be written gives {0, false} after the set row was written, so the caller rolls
        its transaction back. Begins no transaction: wrap each set in one. */
    InstalledCentroidSet installCentroidSet (const CentroidSet& set);
    /** The installed sets of an engine and feature, by k, then file version, ascending. */
    std::vector<CentroidSetInfo> centroidSetsFor (int engine, VectorFeature feature);
    /** An installed set with all k centroids; nothing when the set, its engine row or a
        cluster is missing, a centroid row has the wrong length or cluster number, or k or the
        dimension lies outside the limits of CentroidSetFile. */
    std::optional<StoredCentroidSet> loadCentroidSet (int centroidSet);
    /** The set of the engine and feature whose packed clusters hold the most rows (a cluster
        row with count 0 makes its set take part), ties going to the larger k, then to the
        lower set id; nothing when no set has a cluster row. */
    std::optional<int> activeCentroidSet (int engine, VectorFeature feature);

    //==============================================================================
    // Cluster and assignment storage. The cluster index decides and packs; these only store
    // and read. A VectorClusters row made only to carry the dirty mark has count 0 and NULL
    // blobs.

    /** Two counts of ok rows with data: from the server (any source but local) and local. */
    struct RowCounts
    {
        juce::int64 server = 0;
        juce::int64 local = 0;
    };

    /** What a search needs of the packed clusters of an engine and feature, read in one pass:
        the active set (as activeCentroidSet chooses it) and its clusterRowids. */
    struct PackedClusters
    {
        std::optional<int> active;
        std::map<int, std::vector<juce::int64>> rowids;
    };
    /** One read of every cluster row of the engine and feature: each row is read whole (its
        blobs too) whatever column is asked for, so activeCentroidSet and clusterRowids each
        cost as much as both together. */
    PackedClusters packedClusters (int engine, VectorFeature feature);
    /** Cluster -> its packed row ids, for every cluster of the set with a row-id blob. */
    std::map<int, std::vector<juce::int64>> clusterRowids (int engine, VectorFeature feature, int centroidSet);
    /** One little-endian int64 per whole 8 bytes; a trailing part of fewer than 8 is ignored. */
    static std::vector<juce::int64> decodeRowids (const juce::MemoryBlock& blob);
    /** clusterData of each of these clusters that has data, in one walk over the set's rows in
        key order: a look-up of one row compares whole rows (blobs too) on its way down, a walk
        reads only the rows it returns. */
    std::map<int, juce::MemoryBlock> clusterDataOf (int engine, VectorFeature feature, int centroidSet,
                                                    std::vector<int> clusters);
    /** The same walk, handing each cluster's data where SQLite keeps it (valid only during the
        call) to visit (cluster, bytes, size) in ascending cluster order, without a copy. */
    void visitClusterData (int engine, VectorFeature feature, int centroidSet, std::vector<int> clusters,
                           const std::function<void (int cluster, const uint8_t* data, size_t size)>& visit);
    /** The cluster's packed data blob; empty when there is no row or no data. */
    juce::MemoryBlock clusterData (int engine, VectorFeature feature, int centroidSet, int cluster);
    /** Row id -> shift of the cluster's assignments. */
    std::map<juce::int64, int> clusterShifts (int engine, VectorFeature feature, int centroidSet, int cluster);
    /** The same pairs (row id, shift) as a list in ascending row id order. */
    std::vector<std::pair<juce::int64, int>> clusterShiftsInOrder (int engine, VectorFeature feature, int centroidSet,
                                                                   int cluster);

    juce::int64 countOkRows (int engine, VectorFeature feature);
    RowCounts countOkRowsBySource (int engine, VectorFeature feature);
    bool hasAssignments (int engine, VectorFeature feature, int centroidSet);

    /** Up to limit ok rows with data of the engine and feature, with row ids above afterRowId
        in ascending order, that have no assignment under the set, each decoded (a NULL or
        empty blob gives no floats). Page on by passing the last row id as the next afterRowId.
        Timed as the phase "vector.findUnassigned". */
    std::vector<WrittenVector> rowsNeedingAssignment (int engine, VectorFeature feature, int centroidSet,
                                                      juce::int64 afterRowId, int limit);
    /** The rows rowsNeedingAssignment lists, with their stored bytes as they are (not decoded). */
    std::vector<StoredRow> storedRowsNeedingAssignment (int engine, VectorFeature feature, int centroidSet,
                                                        juce::int64 afterRowId, int limit);
    juce::int64 countRowsNeedingAssignment (int engine, VectorFeature feature, int centroidSet);

    /** Assigns the row to a cluster of the set (moving it from another cluster of the set);
        with markDirty the cluster gets a row carrying the dirty mark if it has none, and an
        existing row is marked dirty. The cluster a moved row leaves is not marked. Cluster -1
        records a row that does not fit the set: it counts as assigned and is never packed. */
    void setAssignment (juce::int64 rowId, VectorFeature feature, int engine, int centroidSet, int cluster, int shift,
                        bool markDirty);

    /** setAssignment without the dirty mark, written only while the row is ok and its stored
        bytes are exactly these (one statement); whether it was written. */
    bool setAssignmentIfStored (juce::int64 rowId, VectorFeature feature, int engine, int centroidSet, int cluster,
                                int shift, const juce::MemoryBlock& stored);
    /** Every cluster row of the set, the largest count first. */
    std::vector<int> clustersWithBlobs (int engine, VectorFeature feature, int centroidSet);
    /** Deletes one cluster row ("vector.dropSet"). */
    void removeBlob (int engine, VectorFeature feature, int centroidSet, int cluster);
    /** Deletes up to limit assignments under the set ("vector.dropSet"); the number deleted.
        A result equal to the limit means more may remain. The set's own rows stay. */
    int removeAssignmentsUnderSet (int engine, VectorFeature feature, int centroidSet, int limit);

protected:
    SqliteDB& database;

private:
    void createTables() const;
    /** Of these sets with their packed row counts, the one activeCentroidSet names. */
    std::optional<int> mostPackedSet (const std::map<int, juce::int64>& rowsBySet);
    std::optional<int> readEngineId (const Engine& engine) const;
    std::optional<std::pair<int, int>> readDimensions (int engine) const;
    bool insertVector (juce::int64 rowId, const juce::Uuid& item, int engine, VectorFeature feature, Source source,
                       const juce::String& digest, const std::vector<float>& floats, juce::int64 now);
    void removeItemRows (juce::int64 rowId);

    mutable std::mutex lock;
    std::map<std::pair<juce::String, juce::String>, int> engineIds; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (VectorsTable)
};
