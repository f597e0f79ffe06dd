#pragma once

#include "Vectors/VectorsTable.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

class SqliteDB;

/** The step bodies of VectorStoreSuite and what they share. Each body works on the suite's
    in-memory database, which it is given when the step list is built, and returns "" when every
    expectation held, else the message of the first that failed. The steps run in list order,
    and later ones rely on the rows earlier ones left. Any one body at a time, on its step's
    thread. */
namespace VectorStoreSteps
{
/** The suite's name + ": the fixture database is not open" unless the in-memory database is open. */
juce::String checkOpen (const SqliteDB* database, const juce::String& suiteName = "VectorStoreSuite");

/** What readRow finds of one vector row. */
struct RowState
{
    bool found = false;
    int status = 0;
    juce::String digest;
    juce::int64 updatedAt = 0;
    int dataLength = 0;
};

RowState readRow (SqliteDB& database, juce::int64 rowId, VectorFeature feature, int engine);

/** n floats, value i x 0.01 at index i (single precision). */
std::vector<float> ramp (int n);
/** An ok server vector of the feature with that digest and a ramp of n floats. */
VectorsTable::ServerVector okVector (VectorFeature feature, const juce::String& digest, int n);
/** A server status without a vector: pending or unavailable. */
VectorsTable::ServerVector statusOnly (VectorFeature feature, int status);

juce::String joined (const juce::StringArray& texts);

/** A write transaction of a step body. Whatever the body wrote stays: leaving the scope
    commits, also when the body returns a failure from inside it. */
class StepTransaction
{
public:
    explicit StepTransaction (SqliteDB& database);
    ~StepTransaction();

    /** Commits now: "" when it committed or this scope began nothing, otherwise "commit
        failed: " and the database's error. */
    juce::String commit();

private:
    SqliteDB& database;
    bool began;

    JUCE_DECLARE_NON_COPYABLE (StepTransaction)
};

/** What the write and query steps start from: the open database, a store of their own over
    it and the id of VectorsTable::serverZezevaru, looked up in a transaction of its own.
    failure says why the step cannot go on (a database that is not open, a lookup that did not
    commit); the store exists only when it is empty. */
struct ServerEngineStore
{
    explicit ServerEngineStore (SqliteDB* database);

    /** The engine's row of one item and feature; only when failure is empty. */
    RowState row (juce::int64 rowId, VectorFeature feature) const;

    SqliteDB* database = nullptr;
    juce::String failure;
    std::unique_ptr<VectorsTable> store;
    int engine = 0;
};
/** Writes one item's server vectors in a transaction of its own; "" or why it did not commit. */
juce::String writeServerInTransaction (SqliteDB& database, VectorsTable& store, juce::int64 rowId,
                                       const juce::Uuid& item, int engine,
                                       const std::vector<VectorsTable::ServerVector>& vectors);

/** Runs SQL with integer parameters in a transaction of its own; "" or why it did not run or
    commit. */
juce::String updateInTransaction (SqliteDB& database, const juce::String& sql,
                                  std::initializer_list<juce::int64> values);

// Steps 1 to 5: the schema, the item XML's vectors block, engine ids and the write rules.
juce::String tablesAndClusterIndex (SqliteDB* database);
juce::String itemXmlVectorsBlock();
juce::String engineIdInsertsOnce (SqliteDB* database);
juce::String serverWriteRules (SqliteDB* database);
juce::String localWriteRules (SqliteDB* database);

// Steps 6 to 9: the work queries, the local sweep, clean-up and the vectors-fetch reply.
juce::String localWorkQueryAndSweep (SqliteDB* database);
juce::String removeItemAndPurgeOrphans (SqliteDB* database);
juce::String serverWorkQuery (SqliteDB* database);
juce::String vectorsFetchReply();
} // namespace VectorStoreSteps
