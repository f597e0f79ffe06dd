/*
 * Supplies the database helpers shared by the vector store steps and checks the table layout, the
 * parsing of an item's vectors, the engine ids and the rules for which write of a vector wins. A
 * step returns an empty string when it passes and otherwise a text that says what went wrong;
 * helpers hand such texts up, so a step ends at its first failure. Store writes run inside a
 * StepTransaction, and the rows are then read back with plain SQL, not through the store being
 * checked. The two steps on write rules use different row ids, so neither sees the other's rows.
 */
#include "VectorStoreSteps.h"

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Items/Item.h"
#include "Vectors/VectorEncoding.h"

namespace VectorStoreSteps
{
juce::String checkOpen (const SqliteDB* database, const juce::String& suiteName)
{
    // The null test must come first. Only the in-memory state passes, so the steps, which rewrite
    // and delete rows, do not run on any other database.
    if (database == nullptr || database->getState() != SqliteDB::openInMemory)
        return suiteName + ": the fixture database is not open";
    return {};
}

RowState readRow (SqliteDB& database, juce::int64 rowId, VectorFeature feature, int engine)
{
    // length of a blob is its size in bytes, which shows how the floats were stored: 192 values of
    // 4 bytes are 768, and 704 values of 2 bytes are 1408.
    SqlScopedStatement read (
        database,
        "SELECT status, digest, updatedAt, length(data) FROM Vectors WHERE itemrowid=? AND feature=? AND engine=?");
    read->bind (1, rowId);
    read->bind (2, (int) feature);
    read->bind (3, engine);
    RowState row;
    if (read->step() && ! read->isDone())
        row = {true, read->getColumnInt (0), read->getColumnString (1), read->getColumnInt64 (2),
               read->getColumnInt (3)};
    return row;
}

// The values climb by 0.01 from 0, so ramp (192) ends at about 1.91. Equal lengths give equal
// vectors, and the steps tell writes apart by digest.
std::vector<float> ramp (int n)
{
    std::vector<float> values ((size_t) n);
    for (int i = 0; i < n; ++i)
        values[(size_t) i] = (float) i * 0.01f;
    return values;
}

// n is not checked against the feature, which lets a step offer a vector of the wrong length on
// purpose.
VectorsTable::ServerVector okVector (VectorFeature feature, const juce::String& digest, int n)
{
    return {feature, VectorsTable::ok, digest, ramp (n)};
}

// Carries neither digest nor values, like an entry whose vector the server does not have to give.
VectorsTable::ServerVector statusOnly (VectorFeature feature, int status)
{
    return {feature, status, {}, {}};
}

juce::String joined (const juce::StringArray& texts)
{
    return texts.joinIntoString (", ");
}

// A transaction that could not begin leaves began false, which keeps the destructor from ending
// one that this object does not own.
StepTransaction::StepTransaction (SqliteDB& db) : database (db), began (db.beginTransaction()) {}

StepTransaction::~StepTransaction()
{
    // Reached when a step returns before its commit. The call is the same as in commit, but a
    // destructor has no way to report the result.
    if (began)
        database.endTransaction (false);
}

juce::String StepTransaction::commit()
{
    if (! began)
        return {};
    // Cleared before the transaction is ended, so the destructor does not end it a second time
    // even when the commit fails.
    began = false;
    if (database.endTransaction (false))
        return {};
    return "commit failed: " + database.getLastTransactionEndError();
}

//==============================================================================
juce::String tablesAndClusterIndex (SqliteDB* database)
{
    if (auto notOpen = checkOpen (database); notOpen.isNotEmpty())
        return notOpen;
    {
        // The first store is gone before the second is made, so the second meets tables that
        // already exist.
        const VectorsTable first (*database);
    }
    const VectorsTable second (*database); // finds the tables and must leave them as they are

    // The columns are compared in order as well as by name, so a reordered table also fails.
    struct Expected
    {
        const char* table;
        juce::StringArray columns;
    };
    // The sweeps table is not compared.
    const Expected expected[] = {
        {"Vectors", {"itemrowid", "feature", "engine", "itemuuid", "source", "status", "digest", "data", "updatedAt"}},
        {"VectorAssignments", {"itemrowid", "feature", "engine", "centroidSet", "cluster", "shift"}},
        {"VectorClusters", {"feature", "engine", "centroidSet", "cluster", "count", "rowids", "data", "dirty"}},
        {"VectorEngines", {"engine", "name", "version", "harmonyDimension", "rhythmDimension"}},
        {"CentroidSets", {"centroidSet", "engine", "feature", "k", "fileVersion"}},
        {"VectorCentroids", {"centroidSet", "cluster", "data"}},
    };
    for (const auto& table : expected)
        if (const auto actual = database->getColumnNames (table.table); actual != table.columns)
            return juce::String (table.table) + " has columns [" + joined (actual) + "], expected [" +
                   joined (table.columns) + "]";

    // The name pattern keeps to indexes called after their table, such as VectorAssignments_idx_
    // and a suffix. Those that SQLite makes itself for keys are named sqlite_autoindex_ and are
    // not counted.
    const auto indexNames = [database] (const juce::String& table)
    {
        SqlScopedStatement query (*database,
                                  "SELECT name FROM sqlite_master WHERE type='index' AND tbl_name=? AND name LIKE ?");
        query->bind (1, table);
        query->bind (2, table + "_idx_%");
        juce::StringArray names;
        while (query->step() && ! query->isDone())
            names.add (query->getColumnString (0));
        return names;
    };
    if (const auto names = indexNames ("VectorAssignments"); names.size() != 1)
        return "expected one cluster index on VectorAssignments, found [" + joined (names) + "]";
    // An index on Vectors would also have to be maintained by every vector write, so its absence
    // is checked as firmly as the presence of the other.
    if (const auto names = indexNames ("Vectors"); ! names.isEmpty())
        return "expected no index on Vectors, found [" + joined (names) + "]";
    return {};
}

juce::String itemXmlVectorsBlock()
{
    // The folder's uuid is kept because the file's XML names it as the parent. The file carries a
    // vectors block and the folder has none, so both cases go through the same parser.
    const auto folderUuid = juce::Uuid().toDashedString();
    const auto fileXml = juce::parseXML ("<cloud_item><uuid>" + juce::Uuid().toDashedString() +
                                         "</uuid><flags>0</flags><name>loop.wav</name><directory>false</directory>"
                                         "<parent_uuid>" +
                                         folderUuid +
                                         "</parent_uuid><vectors>"
                                         "<vector name=\"harmony\" status=\"ok\" dimension=\"4\" digest=\"9ee92442\" "
                                         "encoding=\"f32le+base64\">AAAAAAAAgD8AAIC/AAAAPw==</vector>"
                                         "<vector name=\"rhythm\" status=\"pending\"/>"
                                         "</vectors></cloud_item>");
    const auto folderXml = juce::parseXML ("<cloud_item><uuid>" + folderUuid +
                                           "</uuid><flags>0</flags><name>Loops</name><directory>true</directory>"
                                           "<parent_uuid>" +
                                           juce::Uuid().toDashedString() + "</parent_uuid></cloud_item>");
    if (fileXml == nullptr || folderXml == nullptr)
        return "test xml did not parse";

    const auto file = svsdk::Item::createFromXml (fileXml.get());
    if (! file.vectorsPresent || file.vectors.size() != 2)
        return "expected a block with two vectors, got " + juce::String ((int) file.vectors.size());
    const auto& harmony = file.vectors[0];
    if (harmony.name != "harmony" || harmony.status != "ok" || harmony.dimension != 4 || harmony.digest != "9ee92442" ||
        harmony.encoding != "f32le+base64")
        return "harmony attributes wrong: " + harmony.name + " " + harmony.status + " " +
               juce::String (harmony.dimension) + " " + harmony.digest + " " + harmony.encoding;
    // Four floats of 4 bytes each. 0, 1, -1 and 0.5 have exact binary forms, so comparing them for
    // equality is sound.
    if (VectorEncoding::decodeF32Base64 (harmony.data) != std::vector<float>{0.0f, 1.0f, -1.0f, 0.5f})
        return "harmony data did not decode to the expected floats";
    // A pending entry has only a name and a status, and its data must come out empty, not as an
    // error.
    const auto& rhythm = file.vectors[1];
    if (rhythm.name != "rhythm" || rhythm.status != "pending" || rhythm.data.isNotEmpty())
        return "pending rhythm entry wrong";

    const auto folder = svsdk::Item::createFromXml (folderXml.get());
    // vectorsPresent tells an item without the block from one whose block is empty; the list alone
    // would look the same for both.
    if (folder.vectorsPresent || ! folder.vectors.empty())
        return "an item without the block reported one";
    return {};
}

juce::String engineIdInsertsOnce (SqliteDB* database)
{
    if (auto notOpen = checkOpen (database); notOpen.isNotEmpty())
        return notOpen;
    // Two stores over one database: b never saw the engine being added through a, so an equal id
    // has to come from the table and not from something a remembers.
    VectorsTable a (*database), b (*database);
    int first = 0, second = 0, third = 0, other = 0;
    {
        StepTransaction transaction (*database);
        first = a.engineId (VectorsTable::serverZezevaru);
        second = a.engineId (VectorsTable::serverZezevaru);
        third = b.engineId (VectorsTable::serverZezevaru);
        other = b.engineId ({"zezevaru", "0.3.0", 192, 704});
        if (auto failed = transaction.commit(); failed.isNotEmpty())
            return failed;
    }
    // The test for less than 1 also catches 0, the value the variables start with. Three ids that
    // all stayed 0 would otherwise pass as equal.
    if (first != second || first != third || first < 1)
        return "same engine gave ids " + juce::String (first) + ", " + juce::String (second) + ", " +
               juce::String (third);
    if (other == first)
        return "a different version shared the id";
    return {};
}

// failure holds either the reason why the database cannot be used or that of a failed commit.
// Users must test it first, because in the first case store is null and engine has not been looked
// up.
ServerEngineStore::ServerEngineStore (SqliteDB* db) : database (db), failure (checkOpen (db))
{
    if (failure.isNotEmpty())
        return;
    store = std::make_unique<VectorsTable> (*database);
    StepTransaction transaction (*database);
    engine = store->engineId (VectorsTable::serverZezevaru);
    failure = transaction.commit();
}

RowState ServerEngineStore::row (juce::int64 rowId, VectorFeature feature) const
{
    return readRow (*database, rowId, feature, engine);
}

juce::String writeServerInTransaction (SqliteDB& database, VectorsTable& store, juce::int64 rowId,
                                       const juce::Uuid& item, int engine,
                                       const std::vector<VectorsTable::ServerVector>& vectors)
{
    StepTransaction transaction (database);
    // The list of written vectors is not used; callers judge the write by reading the rows back.
    store.writeServerVectors (rowId, item, engine, vectors);
    return transaction.commit();
}

juce::String updateInTransaction (SqliteDB& database, const juce::String& sql,
                                  std::initializer_list<juce::int64> values)
{
    StepTransaction transaction (database);
    SqlScopedStatement update (database, sql);
    // SQL parameters are numbered from 1, hence the increment before each bind. The values fill
    // the question marks in the order given.
    int index = 0;
    for (const auto value : values)
        update->bind (++index, value);
    if (! update->step())
        return "could not run " + sql + ": " + update->getLastError();
    return transaction.commit();
}

// Each write depends on what the ones before it left in row 1001, so the order of the cases
// matters. Rows 2002 and 3003 start empty.
juce::String serverWriteRules (SqliteDB* database)
{
    const ServerEngineStore opened (database);
    if (opened.failure.isNotEmpty())
        return opened.failure;
    const juce::Uuid item;
    const auto writeServer = [&] (juce::int64 rowId, const std::vector<VectorsTable::ServerVector>& vectors)
    { return writeServerInTransaction (*database, *opened.store, rowId, item, opened.engine, vectors); };
    const auto harmony = VectorFeature::harmony;
    const auto rhythm = VectorFeature::rhythm;

    if (auto f = writeServer (1001, {okVector (harmony, "aaaa0001", 192), statusOnly (rhythm, VectorsTable::pending)});
        f.isNotEmpty())
        return f;
    // Status 1 is ok, and 192 floats stored in 4 bytes each make 768 bytes.
    if (const auto r = opened.row (1001, harmony);
        ! r.found || r.status != 1 || r.digest != "aaaa0001" || r.dataLength != 768)
        return "first harmony write wrong";
    // Status 2 is pending: the row exists to record the status but holds no data.
    if (const auto r = opened.row (1001, rhythm); ! r.found || r.status != 2 || r.dataLength != 0)
        return "pending rhythm row wrong";
    // A stamp of 1 serves as a marker. Any rewrite sets a current time, so finding 1 again proves
    // that the row was left alone.
    if (auto f = updateInTransaction (*database, "UPDATE Vectors SET updatedAt = 1 WHERE itemrowid=?", {1001});
        f.isNotEmpty())
        return f;

    if (auto f = writeServer (1001, {okVector (harmony, "aaaa0001", 192)}); f.isNotEmpty())
        return f;
    if (opened.row (1001, harmony).updatedAt != 1)
        return "a matching digest rewrote the row";
    if (auto f = writeServer (1001, {okVector (harmony, "bbbb0002", 192)}); f.isNotEmpty())
        return f;
    // The digest shows that the new vector arrived, and the lost marker shows that the stamp was
    // renewed with it.
    if (const auto r = opened.row (1001, harmony); r.digest != "bbbb0002" || r.updatedAt == 1)
        return "a new digest did not rewrite the row";
    // A status without a vector must not cost the item the vector it already has.
    if (auto f = writeServer (1001, {statusOnly (harmony, VectorsTable::pending)}); f.isNotEmpty())
        return f;
    if (opened.row (1001, harmony).status != 1)
        return "pending replaced a stored vector";
    // Here the stored rhythm row is only pending, so a real vector does replace it. 704 values at
    // 2 bytes each give 1408 bytes.
    if (auto f = writeServer (1001, {okVector (rhythm, "cccc0003", 704)}); f.isNotEmpty())
        return f;
    if (const auto r = opened.row (1001, rhythm); r.dataLength != 1408 || r.status != 1)
        return "rhythm row not stored as float16: " + juce::String (r.dataLength) + " bytes";
    if (auto f = writeServer (1001, {statusOnly (rhythm, VectorsTable::unavailable)}); f.isNotEmpty())
        return f;
    if (opened.row (1001, rhythm).status != 1)
        return "unavailable replaced a stored vector";
    // Item 2002 has no vector to protect, so this time the status itself is stored, as 3.
    if (auto f = writeServer (2002, {statusOnly (harmony, VectorsTable::unavailable)}); f.isNotEmpty())
        return f;
    if (opened.row (2002, harmony).status != 3)
        return "unavailable did not write a status row";
    if (auto f = writeServer (3003, {okVector (harmony, "dddd0004", 10)}); f.isNotEmpty())
        return f;
    // A harmony vector has 192 values. One of 10 is refused altogether, leaving not even a status
    // row.
    if (opened.row (3003, harmony).found)
        return "a 10-float harmony vector was stored";
    return {};
}

juce::String localWriteRules (SqliteDB* database)
{
    const ServerEngineStore opened (database);
    if (opened.failure.isNotEmpty())
        return opened.failure;
    auto& store = *opened.store;
    const auto engine = opened.engine;
    const juce::Uuid item;
    const auto harmony = VectorFeature::harmony;
    const auto rhythm = VectorFeature::rhythm;
    // The values are constant because this step tells its writes apart by digest and source, not
    // by content.
    const auto localVector = [] (VectorFeature feature, int n) {
        return VectorsTable::LocalVector{feature, std::vector<float> ((size_t) n, 0.5f)};
    };
    // Kept outside the lambda, which already returns the commit's text, so that each case can see
    // how many vectors its write really stored.
    std::vector<VectorsTable::WrittenVector> written;
    const auto writeLocal =
        [&] (juce::int64 rowId, const juce::String& digest, const std::vector<VectorsTable::LocalVector>& vectors)
    {
        StepTransaction transaction (*database);
        written = store.writeLocalVectors (rowId, item, engine, digest, vectors);
        return transaction.commit();
    };
    const auto writeServer = [&] (const std::vector<VectorsTable::ServerVector>& vectors)
    { return writeServerInTransaction (*database, store, 4004, item, engine, vectors); };

    if (auto f = writeLocal (4004, "0.2.1/260722", {localVector (harmony, 192), localVector (rhythm, 704)});
        f.isNotEmpty())
        return f;
    if (written.size() != 2)
        return "two local vectors were not written";
    // The digest of a local row is the build text given by the caller, so it changes with the
    // build and not with the vector's content.
    if (const auto r = opened.row (4004, harmony);
        ! r.found || r.status != 1 || r.digest != "0.2.1/260722" || r.dataLength != 768)
        return "local harmony row wrong";
    if (opened.row (4004, rhythm).dataLength != 1408)
        return "local rhythm row not stored as float16";
    if (auto f = updateInTransaction (*database, "UPDATE Vectors SET updatedAt = 1 WHERE itemrowid=?", {4004});
        f.isNotEmpty())
        return f;

    if (auto f = writeLocal (4004, "0.2.1/260722", {localVector (harmony, 192)}); f.isNotEmpty())
        return f;
    // An empty list and the untouched marker together show that the same build skips the row and
    // does not report it as written.
    if (! written.empty() || opened.row (4004, harmony).updatedAt != 1)
        return "a matching digest rewrote the local row";
    // Only the build text differs from the last write, and that alone is enough to replace the
    // row.
    if (auto f = writeLocal (4004, "0.2.1/270101", {localVector (harmony, 192)}); f.isNotEmpty())
        return f;
    if (opened.row (4004, harmony).digest != "0.2.1/270101")
        return "a new build did not rewrite the local row";
    // One server write covers both outcomes: the real harmony vector takes over the local row,
    // while the pending rhythm status must leave the local rhythm vector in place.
    if (auto f = writeServer ({okVector (harmony, "eeee0005", 192), statusOnly (rhythm, VectorsTable::pending)});
        f.isNotEmpty())
        return f;
    if (opened.row (4004, harmony).digest != "eeee0005")
        return "the server's vector did not replace the local row";
    if (opened.row (4004, rhythm).status != 1)
        return "a pending status displaced the local rhythm row";
    // This build text differs from the stored digest eeee0005, so the write is not skipped as a
    // match. It is refused because the row now comes from the server.
    if (auto f = writeLocal (4004, "0.2.1/270101", {localVector (harmony, 192)}); f.isNotEmpty())
        return f;
    if (! written.empty() || opened.row (4004, harmony).digest != "eeee0005")
        return "a local write overwrote the server's row";
    // The length rule holds for local writes too: 10 values where 192 are needed leave no row and
    // an empty list.
    if (auto f = writeLocal (5005, "0.2.1/260722", {localVector (harmony, 10)}); f.isNotEmpty())
        return f;
    if (! written.empty() || opened.row (5005, harmony).found)
        return "a 10-float local harmony vector was stored";
    return {};
}
} // namespace VectorStoreSteps
