#pragma once

#include "Databases/CloudItemFlags.h"

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

class SqliteDB;

/** The similarity-vector store of one item database.

    This stand-in answers as a store that holds nothing yet: no item needs server vectors,
    nothing is orphaned, nothing is flagged for local vectors. It keeps only the engine ids
    and the recorded local sweeps (a handful of entries), so a long-running core never grows
    it. The operations are virtual so that a test can put a recording store in its place
    (LocalSampleDatabase::useVectorStoreForTesting); the vector store proper replaces it.
    Owned by its item database; any thread. */
class VectorsTable
{
public:
    struct EngineIdentity
    {
        juce::String name;
        juce::String version;
        int harmonyDimension = 0;
        int rhythmDimension = 0;
    };
    using Engine = EngineIdentity;

    /** The engine under which the server's vectors are stored. */
    static const EngineIdentity serverZezevaru;

    enum Feature : int
    {
        harmony = 1,
        rhythm = 2
    };

    enum Status : int
    {
        ok = 1,
        pending = 2,
        unavailable = 3
    };

    struct ServerVector
    {
        int feature = harmony;
        int status = ok;
        juce::String digest;
        std::vector<float> values;
    };

    struct WrittenVector
    {
        juce::int64 rowId = 0;
        int feature = harmony;
        std::vector<float> values;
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

    /** Which items flagItemsNeedingLocalVectors selects: those ready for vector analysis, or
        those that need a tempo first. */
    enum class Tempo : int
    {
        known = 0,
        needed = 1
    };

    explicit VectorsTable (SqliteDB& database);
    virtual ~VectorsTable() = default;

    /** The engine's id, given out on first use and kept per engine name and version. */
    virtual int engineId (const EngineIdentity& engine);

    /** Writes the vectors of one item; an ok vector whose length is not the engine's
        dimension for its feature, or that holds a value that is no finite number, is refused
        with a warning. Returns the ok vectors written. */
    virtual std::vector<WrittenVector> writeServerVectors (juce::int64 rowId, const juce::Uuid& item, int engine,
                                                           const std::vector<ServerVector>& vectors);
    virtual void removeItem (juce::int64 rowId);
    /** Deletes the vectors and cluster assignments of every item (the item tables were
        emptied) and marks every cluster dirty. */
    virtual void removeAllItems();

    /** Up to limit library files that are not user content, with row ids above afterRowId in
        increasing order, that still lack a settled server vector for one of the features. */
    virtual std::vector<ItemRef> itemsNeedingServerVectors (int engine, juce::int64 cutoff, juce::int64 afterRowId,
                                                            int limit);
    /** Removes the vectors of items that are gone; the number of vector rows removed. */
    virtual int purgeOrphans();
    /** ORs the flags into the items that need local vectors for the engine and digest; the
        number of items changed. */
    virtual int flagItemsNeedingLocalVectors (int engine, const juce::String& digest,
                                              const juce::StringArray& extensions, TempoMarkers markers, Tempo tempo,
                                              CloudItemFlags flags);
    virtual bool hasLocalSweep (int engine, const juce::String& digest);
    virtual void recordLocalSweep (int engine, const juce::String& digest);

    /** The dimension of the engine's vectors of that feature; 0 for an unknown engine. */
    int getDimension (int engine, int feature) const;

protected:
    SqliteDB& database;

private:
    mutable std::mutex lock;
    std::map<juce::String, int> engineIds;                 // guarded by lock
    std::map<int, EngineIdentity> enginesById;             // guarded by lock
    std::set<std::pair<int, juce::String>> recordedSweeps; // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (VectorsTable)
};
