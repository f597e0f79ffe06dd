#include "VectorStoreSuite.h"

#include "VectorStoreSteps.h"

#include "Databases/Sqlite/SqlTable.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Logging/CoreLogger.h"
#include "SelfCheck/DbStep.h"

namespace
{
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

VectorStoreSuite::VectorStoreSuite() = default;

VectorStoreSuite::VectorStoreSuite (juce::String name) : databaseName (std::move (name)) {}

VectorStoreSuite::~VectorStoreSuite()
{
    tearDownFixture();
}

void VectorStoreSuite::setUpFixture()
{
    db = std::make_unique<SqliteDB> (false);
    if (const auto opened = db->openInMemoryDatabase (databaseName); opened.failed())
    {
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
    db.reset();
}

TestSuite::Steps VectorStoreSuite::createSteps()
{
    using namespace VectorStoreSteps;
    auto* database = db.get();
    const auto on = [database] (juce::String (*body) (SqliteDB*))
    { return [database, body] { return body (database); }; };

    Steps steps;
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
    return steps;
}
