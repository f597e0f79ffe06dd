/*
 * Builds the in-memory fixture and the ordered list of steps that test the vector store on it. The
 * constructors end in the one taking a name and a folder; setUpFixture opens the database under
 * that name and creates the reduced tables, and createSteps then copies the raw pointer into the
 * steps that need it. So the fixture must be set up before the list is built, and must outlive the
 * last running step. After a failed open the pointer is still set but the database is closed,
 * which the steps have to check for.
 */
#include "VectorStoreSuite.h"

#include "VectorStoreIndexSteps.h"
#include "VectorStoreSteps.h"

#include "Databases/Sqlite/SqlTable.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Logging/CoreLogger.h"
#include "SelfCheck/DbStep.h"
#include "Vectors/ZezevaruVectorEngine.h"

namespace
{
// The type is SQL text handed on to the table, so it may carry a default clause, as in "INTEGER
// DEFAULT 0".
struct Column
{
    const char* name;
    const char* type;
    bool notNull;
};

void createTable (SqliteDB& database, const char* name, std::initializer_list<Column> columns)
{
    SqlTable table (database, name);
    for (const auto& column : columns)
        table.addColumn (column.name, column.type, column.notNull);
    [[maybe_unused]] const auto created = table.createIfNotExists();
}
} // namespace

VectorStoreSuite::VectorStoreSuite() : VectorStoreSuite ("VectorStoreSuite") {}

VectorStoreSuite::VectorStoreSuite (juce::String name)
    : VectorStoreSuite (std::move (name), ZezevaruVectorEngine::getDefaultConfigDirectory())
{
}

VectorStoreSuite::VectorStoreSuite (juce::String name, juce::File folder)
    : databaseName (std::move (name)), configDirectory (std::move (folder))
{
}

VectorStoreSuite::~VectorStoreSuite()
{
    // Resetting an empty pointer does nothing, so an earlier explicit teardown is fine. The
    // virtual call resolves to this class's own version here.
    tearDownFixture();
}

void VectorStoreSuite::setUpFixture()
{
    db = std::make_unique<SqliteDB> (false);
    if (const auto opened = db->openInMemoryDatabase (databaseName); opened.failed())
    {
        // Returning here skips the tables but leaves db pointing at the closed database.
        SV_CORE_LOG (warn, "VectorStoreSuite: could not open an in-memory database: " + opened.getErrorMessage());
        return;
    }
    // The reduced item table the vector store reads: row id, uuid, name, folder flag, flag word,
    // and the tempo column, which the store's local work query reads beside the bpm attribute
    // (NULL here, so only the attribute and the tags mark a tempo).
    createTable (*db, "CLOUDITEMS",
                 {{"itemuuid", "BLOB", false},
                  {"name", "TEXT", false},
                  {"isDirectory", "INTEGER DEFAULT 0", false},
                  {"syncFlag", "INTEGER DEFAULT 0", false},
                  {"bpm", "REAL", false}});
    createTable (*db, "AssignedTags", {{"tagId", "INTEGER", true}, {"itemrowId", "INTEGER", true}});
    createTable (*db, "AssignedAttributes",
                 {{"itemrowId", "INTEGER", true}, {"attributeId", "INTEGER", true}, {"value", "INTEGER", true}});
}

void VectorStoreSuite::tearDownFixture()
{
    // Steps hold the raw pointer, so none may run once this has been called.
    db.reset();
}

TestSuite::Steps VectorStoreSuite::createSteps()
{
    using namespace VectorStoreSteps;
    auto* database = db.get();
    // Turns a body that takes the database into one without arguments. Both pointers are captured
    // by value, because the result outlives this function.
    const auto on = [database] (juce::String (*body) (SqliteDB*))
    { return [database, body] { return body (database); }; };

    // The same for the cluster index bodies, which take an IndexStep; onIndexStep stands between
    // the database and the body.
    const auto onIndex = [database] (juce::String (*body) (IndexStep&))
    { return [database, body] { return onIndexStep (database, body); }; };

    Steps steps;
    // Holds steps by reference, so it must not be used beyond this function.
    const auto add = [&steps] (const char* name, DbStep::Body body)
    { steps.push_back (std::make_unique<DbStep> (name, std::move (body))); };
    add ("VectorsTable creates the six tables and the cluster index", on (tablesAndClusterIndex));
    add ("the sdk parses the sync page's vectors block", itemXmlVectorsBlock);
    add ("engineId inserts once and looks up after", on (engineIdInsertsOnce));
    add ("writeServerVectors follows the digest and status rules", on (serverWriteRules));
    add ("writeLocalVectors yields to server rows and follows its digest", on (localWriteRules));
    add ("itemsNeedingLocalVectors picks unflagged User Content audio files", on (localWorkQueryAndSweep));
    add ("removeItem and purgeOrphans clean up", on (removeItemAndPurgeOrphans));
    add ("itemsNeedingServerVectors picks unsettled owned files in rowid order", on (serverWorkQuery));
    add ("CoreVectorsFetch parses the vectors endpoint's reply", vectorsFetchReply);
    // The folder is copied into the closure, so the body needs no access to the suite from its
    // thread.
    add ("CentroidSetFile reads the shipped k=64 harmony set",
         [folder = configDirectory] { return shippedCentroidSet (folder); });
    add ("CentroidSetFile rejects malformed files", [] { return malformedCentroidSets (CentroidSetFile::parse); });
    add ("installCentroidSet inserts once and finds the row after", on (installCentroidSetOnce));
    // Called while the list is being built, so on the thread of createSteps and not on a step's.
    testEngine(); // made once per process, before the steps that use it
    add ("VectorClusterIndex assigns the nearest centroid over all rotations", onIndex (nearestCentroidOverRotations));
    add ("written rows are assigned, packed in rowid order, and repacked on delete", onIndex (assignPackAndRepack));
    add ("a library that outgrows its set moves to the larger one", onIndex (outgrownSetMoves));
    add ("the user's own vectors count towards the size of the index", onIndex (ownVectorsCountTowardsTheSize));
    add ("a move finishes over vectors no set can place", onIndex (moveOverUnplaceableRows));
    add ("a build ends although a row can never be assigned", onIndex (buildEndsWithAStuckRow));
    return steps;
}
