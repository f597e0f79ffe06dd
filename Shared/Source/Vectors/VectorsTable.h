#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>
#include <vector>

class SqliteDB;

/** The similarity-vector store of one item database.

    This stand-in keeps the interface the item database and the server updates use, records
    every call in memory and writes nothing to the database; the vector store proper replaces
    it. Owned by its item database; any thread. */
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

    /** One recorded call. */
    struct Call
    {
        juce::String operation;
        juce::int64 rowId = 0;
        juce::Uuid item;
        int engineId = 0;
        size_t vectorCount = 0;
    };

    explicit VectorsTable (SqliteDB& database);

    /** The engine's id, given out on first use and kept per engine name and version. */
    int engineId (const EngineIdentity& engine);

    /** Records the call and returns the vectors with status ok whose length matches the
        engine's dimension for their feature. */
    std::vector<WrittenVector> writeServerVectors (juce::int64 rowId, const juce::Uuid& item, int engine,
                                                   const std::vector<ServerVector>& vectors);
    void removeItem (juce::int64 rowId);
    /** Deletes the vectors and cluster assignments of every item (the item tables were
        emptied) and marks every cluster dirty. */
    void removeAllItems();

    std::vector<Call> getRecordedCalls() const;

private:
    SqliteDB& database;
    mutable std::mutex lock;
    std::map<juce::String, int> engineIds;     // guarded by lock
    std::map<int, EngineIdentity> enginesById; // guarded by lock
    std::vector<Call> calls;                   // guarded by lock

    JUCE_DECLARE_NON_COPYABLE (VectorsTable)
};
