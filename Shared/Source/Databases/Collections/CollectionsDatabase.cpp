/*
 * Stores the index of collections in one SQLite table, a row per collection, and merges the
 * server's rows into it. The constructor opens the file, drops a table of an older schema and
 * notes whether a full resync is needed; the other methods rely on the table it creates. Reads
 * match columns by the names in the select text, while writes bind values by position. In a merge
 * a higher local version number wins, except that forceRefresh lets the server's row replace the
 * local one. Each batch has its own transaction, and its results are reported only after the
 * commit.
 */
#include "Databases/Collections/CollectionsDatabase.h"

#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlTable.h"
#include "Logging/SvError.h"

namespace
{
const char* const tableName = "COLLECTION";

// selectedColumns parses this text and rowSql, so both need an upper-case SELECT and a plain list
// of column names without aliases or functions. The order of the names is free.
const char* const listSql =
    " SELECT id, versionNumber, name, description, author, authorImageUrl, imageUrl, tags, keywords, userImage, "
    "shared, owned, favourited, position, userFavouritesList, forceRefresh from collection where deleted = 0";
const char* const rowSql =
    " SELECT id, versionNumber, deleted, name, description, author, imageUrl, tags, keywords, userImage, shared, "
    "authorImageUrl, owned, favourited, position, userFavouritesList, forceRefresh FROM collection where id = :id ";
const char* const favouriteSql = " SELECT id FROM collection where userFavouritesList = 1 AND author = ?";
const char* const addSql = "INSERT INTO Collection (id, name, versionNumber, deleted, owned, position) values (:id, "
                           ":name, :versionNumber, :deleted, :owned, :position)";
// The test for deleted=0 makes a second deletion change no row, so the version number goes up only
// once.
const char* const softDeleteSql =
    "UPDATE Collection set versionNumber=versionNumber+1, deleted=? where deleted=0 and id=?";
// The sixteen assignments must keep the order of bindFields, with the id following as parameter
// 17.
const char* const updateSql =
    "UPDATE Collection set versionNumber=?, deleted=?, name=?, description=?, author=?, imageUrl=?, tags=?, "
    "keywords=?, userImage=?, shared=?, authorImageUrl=?, owned=?, favourited=?, position=? , userFavouritesList=?, "
    "forceRefresh=? where id=?";
// The names of the parameters play no part in the binding: SQLite numbers them from 1 in order of
// appearance, and the values are bound by those numbers.
const char* const insertOrReplaceSql =
    "INSERT OR REPLACE INTO Collection (id, versionNumber, deleted, name, description, author, imageUrl, tags, "
    "keywords, userImage, shared, authorImageUrl, owned, favourited, position, userFavouritesList, forceRefresh) "
    "values (:id, :versionNumber, :deletedDate, :name, :description, :author, :imageUrl, :tags, :keywords, "
    ":userImage, :shared, :authorImageUrl, :owned, :favourited, :position, :userFavouritesList, :forceRefresh)";
const char* const deletionCheckSql = "select versionNumber, deleted from Collection where id=?";
const char* const deleteSql = "delete from Collection where id=?";
const char* const mergeCheckSql = "select versionNumber, forceRefresh from Collection where id=?";

/** Booleans are stored as 0 or 1 and only 1 reads back as true. */
bool readFlag (const SqlStatement& statement, int column)
{
    return statement.getColumnInt (column) == 1;
}

/** Fills the row from a result whose columns are named, in order, by the select list. */
SvCollectionRow readRow (const SqlStatement& statement, const juce::StringArray& columns)
{
    SvCollectionRow row;
    row.versionNumber = 0;
    row.position = 0;
    for (int i = 0; i < columns.size(); ++i)
    {
        // A selected column without a branch below is silently ignored, so a new column needs both
        // the select text and a branch. Names are compared with case.
        const auto& column = columns[i];
        if (column == "id")
            row.id = statement.getColumnUuid (i);
        else if (column == "versionNumber")
            row.versionNumber = statement.getColumnInt64 (i);
        else if (column == "deleted")
            row.deleted = readFlag (statement, i);
        else if (column == "name")
            row.name = statement.getColumnString (i);
        else if (column == "description")
            row.description = statement.getColumnString (i);
        else if (column == "author")
            row.author = statement.getColumnString (i);
        else if (column == "authorImageUrl")
            row.authorImageUrl = statement.getColumnString (i);
        else if (column == "imageUrl")
            row.imageUrl = statement.getColumnString (i);
        else if (column == "tags")
            row.tags = SvCollectionRow::tagStringToVector (statement.getColumnString (i));
        else if (column == "keywords")
            row.keywords = SvCollectionRow::keywordStringToArray (statement.getColumnString (i));
        else if (column == "userImage")
            row.userImage = readFlag (statement, i);
        else if (column == "shared")
        {
            const auto shared = statement.getColumnInt (i);
            // Only 0, 1 and 2 are accepted; another stored value, such as 5, reads as 1.
            row.shared = shared >= 0 && shared <= 2 ? shared : 1;
        }
        else if (column == "owned")
            row.owned = readFlag (statement, i);
        else if (column == "favourited")
            row.favourited = readFlag (statement, i);
        else if (column == "position")
            row.position = statement.getColumnInt (i);
        else if (column == "userFavouritesList")
            row.userFavouritesList = readFlag (statement, i);
        else if (column == "forceRefresh")
            row.forceRefresh = readFlag (statement, i);
    }
    return row;
}

juce::StringArray selectedColumns (const juce::String& sql)
{
    // "SELECT" is matched with case, " from" without. From " SELECT id, name FROM collection" this
    // leaves " id, name ", and trimming the pieces gives "id" and "name", which readRow can
    // compare.
    auto list = sql.fromFirstOccurrenceOf ("SELECT", false, false).upToFirstOccurrenceOf (" from", false, true);
    auto columns = juce::StringArray::fromTokens (list, ",", {});
    columns.trim();
    return columns;
}

/** Binds the sixteen fields after the id, in the column order shared by the update and the
    insert-or-replace statements, from parameter `first` on. */
void bindFields (const SqlStatement& statement, const SvCollectionRow& row, int first)
{
    // The update starts at 1 and fills 1 to 16; the insert has the id first, starts at 2 and fills
    // 2 to 17.
    auto index = first;
    statement.bind (index++, row.versionNumber);
    statement.bind (index++, row.deleted ? 1 : 0);
    statement.bind (index++, row.name);
    statement.bind (index++, row.description);
    statement.bind (index++, row.author);
    statement.bind (index++, row.imageUrl);
    statement.bind (index++, row.tagsAsString());
    statement.bind (index++, row.keywordsAsString());
    statement.bind (index++, row.userImage ? 1 : 0);
    statement.bind (index++, row.shared);
    statement.bind (index++, row.authorImageUrl);
    statement.bind (index++, row.owned ? 1 : 0);
    statement.bind (index++, row.favourited ? 1 : 0);
    statement.bind (index++, row.position);
    statement.bind (index++, row.userFavouritesList ? 1 : 0);
    statement.bind (index, row.forceRefresh ? 1 : 0);
}

/** Rows changed by a statement that ran to its end, or -1. */
int stepAndCountChanges (SqlStatement& statement)
{
    // A result of 0 is not a failure: the statement ran but matched no row.
    return statement.step() ? statement.getNumRowsChanged() : -1;
}
} // namespace

CollectionsDatabase::CollectionsDatabase (const juce::File& file, int schemaVersion)
{
    // Has to be asked before the database is opened, because the file may exist afterwards.
    fullResyncNeeded = ! file.exists();

    if (const auto result = database.open (file, schemaVersion, SqliteDB::defaultMessage); result.failed())
    {
        SvError ("could not open collections db", __FILE__, __LINE__, SvStructuredLogger::error)
            .withFilename (file.getFullPathName())
            .withAdditionalData (result.getErrorMessage())
            .raise();
        // Leaves before `open` is set and before any work on the table.
        return;
    }
    open = true;

    SqlTable table (database, tableName);
    table.addColumn ("id", "BLOB PRIMARY KEY", true);
    table.addColumn ("versionNumber", "Integer", true);
    table.addColumn ("deleted", "Integer", true);
    for (auto* column : {"name", "description", "author", "authorImageUrl", "imageUrl", "tags", "keywords"})
        table.addColumn (column, "TEXT", false);
    for (auto* column : {"userImage", "shared", "owned", "favourited", "userFavouritesList", "position"})
        table.addColumn (column, "Integer", false);
    // SQLite allows a table without rowid only if it declares a primary key, which the id column
    // does.
    table.setWithoutRowId (true);

    // An older schema is not migrated: the rows come back from the server in full.
    if (database.getUserVersion() < schemaVersion)
    {
        // A new database file has user version 0, so it takes this path too when schemaVersion is
        // above 0. The drop must come before the creation below. If the version can't be stored,
        // the error is raised and the work goes on, and the next start finds the old version and
        // drops the table again.
        table.drop();
        if (database.setUserVersion (schemaVersion).failed())
            SvError ("Could not update Collections DB cleanly.", __FILE__, __LINE__, SvStructuredLogger::error)
                .withFilename (file.getFullPathName())
                .raise();
        fullResyncNeeded = true;
    }

    if (const auto result = table.createIfNotExists(); result.failed())
        SvError ("error creating collections db table", __FILE__, __LINE__, SvStructuredLogger::warning)
            .withAdditionalData (result.getErrorMessage())
            .raise();

    // Added separately from the definition above so that a table which already existed without
    // this column gets it too. The select and write statements name it and would fail without it.
    table.addAdditionalColumn ("forceRefresh", "Integer");
    table.createIndex ("id");
}

CollectionsDatabase::~CollectionsDatabase() = default;

std::vector<SvCollectionRow> CollectionsDatabase::getLocalCollectionList() const
{
    // Parsed once and shared by all instances, which works because the select text is a constant.
    static const auto columns = selectedColumns (listSql);
    std::vector<SvCollectionRow> rows;
    SqlScopedStatement statement (database, listSql);
    // step() is also true at the end of the rows, and isDone() tells that apart from a row. A
    // failed step ends the loop as well, so the rows read up to then are returned.
    while (statement->step() && ! statement->isDone())
        rows.push_back (readRow (*statement, columns));
    return rows;
}

std::unique_ptr<SvCollectionRow> CollectionsDatabase::getCollectionRow (const juce::Uuid& id) const
{
    // Unlike the list, this select doesn't filter on deleted: a softly deleted collection is still
    // found, with its deleted flag set.
    static const auto columns = selectedColumns (rowSql);
    SqlScopedStatement statement (database, rowSql);
    statement->bind (1, id);
    if (statement->step() && ! statement->isDone())
        return std::make_unique<SvCollectionRow> (readRow (*statement, columns));
    return nullptr;
}

juce::Uuid CollectionsDatabase::getFavouriteCollectionUuid (const juce::String& author) const
{
    SqlScopedStatement statement (database, favouriteSql);
    statement->bind (1, author);
    // Only the first match is used; no match and a failed step both give the null uuid.
    if (statement->step() && ! statement->isDone())
        return statement->getColumnUuid (0);
    return juce::Uuid::null();
}

bool CollectionsDatabase::addCollectionRow (const juce::Uuid& id, const juce::String& name)
{
    // The new row starts at version 0, not deleted, owned and at position 0. No server version
    // from 0 up is below that, so the server's row replaces it at the next merge. An id that
    // already exists violates the primary key, and the insert fails.
    SqlScopedStatement statement (database, addSql);
    statement->bind (1, id);
    statement->bind (2, name);
    statement->bind (3, (juce::int64) 0);
    statement->bind (4, 0);
    statement->bind (5, 1);
    statement->bind (6, 0);
    return statement->step();
}

int CollectionsDatabase::deleteCollectionRow (const juce::Uuid& id)
{
    // The row stays in the table with its version raised, which protects the deletion in a merge:
    // a local row going from 5 to 6 outlasts a server row of version 5, but not one of version 6.
    // Returns 1 for a deletion, 0 if the id is unknown or already deleted and -1 on failure.
    SqlScopedStatement statement (database, softDeleteSql);
    statement->bind (1, 1);
    statement->bind (2, id);
    return stepAndCountChanges (*statement);
}

int CollectionsDatabase::updateCollectionRow (const SvCollectionRow& row)
{
    // The version number is stored as given and not raised here, so the caller must set it. An
    // unknown id adds no row and returns 0.
    SqlScopedStatement statement (database, updateSql);
    bindFields (*statement, row, 1);
    statement->bind (17, row.id);
    return stepAndCountChanges (*statement);
}

void CollectionsDatabase::rawCollectionInsertOrReplace (const SvCollectionRow& row)
{
    // Replaces the whole row without looking at versions; in a merge, mergeRow makes that decision
    // first.
    SqlScopedStatement statement (database, insertOrReplaceSql);
    statement->bind (1, row.id);
    bindFields (*statement, row, 2);
    [[maybe_unused]] const auto stepped = statement->step();
}

bool CollectionsDatabase::serverConfirmedCollectionDeletion (const SvCollectionRow& row)
{
    {
        // The inner scope releases the checking statement before the delete runs.
        SqlScopedStatement check (database, deletionCheckSql);
        check->bind (1, row.id);
        if (! check->step())
            return false;

        // A missing row is only reported. The delete below then matches nothing but still
        // succeeds, so the server's deletion counts as applied.
        if (check->isDone())
            SvError ("Could not find row corresponding to server deletion of Collection " + row.name +
                         " Uuid: " + row.id.toDashedString(),
                     __FILE__, __LINE__, SvStructuredLogger::warning)
                .raise();
        else if (check->getColumnInt64 (0) > row.versionNumber)
            return false; // a newer local change wins
    }

    // Removes the row for good, unlike deleteCollectionRow, which only marks it.
    SqlScopedStatement remove (database, deleteSql);
    remove->bind (1, row.id);
    return remove->step();
}

void CollectionsDatabase::mergeRow (const SvCollectionRow& row, const juce::File& itemDatabaseFolder,
                                    CollectionIndexWriteResult& result)
{
    bool hadLocalRow = false, localForceRefresh = false;
    {
        SqlScopedStatement check (database, mergeCheckSql);
        check->bind (1, row.id);
        if (! check->step())
        {
            ++result.updatesFailed;
            return;
        }
        if (! check->isDone())
        {
            hadLocalRow = true;
            // Must be read before the write below, which replaces the stored flag with the one
            // from the server's row.
            localForceRefresh = check->getColumnInt (1) > 0;
            // A local change the server has not accepted yet (a soft delete, say) wins.
            if (check->getColumnInt64 (0) > row.versionNumber && ! localForceRefresh)
            {
                ++result.updatesFailed;
                return;
            }
        }
    }

    rawCollectionInsertOrReplace (row);
    result.changes.push_back ({row.id, CollectionIndexChange::written});
    // The item database has to be filled from the start if the collection is new here, a refresh
    // was requested, or its file is missing from the folder.
    if (! hadLocalRow || localForceRefresh ||
        ! itemDatabaseFolder.getChildFile (SvCollectionRow::getDBFileName (row.id)).existsAsFile())
        result.collectionsToRefill.push_back (row.id);
}

CollectionIndexWriteResult
CollectionsDatabase::writeCollectionIndexFromServer (const std::vector<SvCollectionRow>& rows,
                                                     const juce::File& itemDatabaseFolder)
{
    // Without rows the loop doesn't run, no transaction is opened and the result stays ok with a
    // count of 0.
    CollectionIndexWriteResult result;
    for (size_t batchStart = 0; batchStart < rows.size(); batchStart += mergeBatchSize)
    {
        if (! database.beginTransaction())
        {
            result.ok = false;
            break;
        }

        // A batch counts only once it is committed: a failed COMMIT rolls all of it back.
        CollectionIndexWriteResult batch;
        // The last batch may be shorter: if mergeBatchSize were 100, 250 rows would go in as 100,
        // 100 and 50.
        const auto batchEnd = std::min (rows.size(), batchStart + (size_t) mergeBatchSize);
        for (auto i = batchStart; i < batchEnd; ++i)
        {
            // A refused row only raises a counter; the rest of the batch goes on and is committed.
            const auto& row = rows[i];
            if (! row.deleted)
                mergeRow (row, itemDatabaseFolder, batch);
            else if (serverConfirmedCollectionDeletion (row))
                batch.changes.push_back ({row.id, CollectionIndexChange::deleted});
            else
                ++batch.deletionsFailed;
        }
        if (! database.endTransaction (false))
        {
            result.ok = false;
            break;
        }

        result.deletionsFailed += batch.deletionsFailed;
        result.updatesFailed += batch.updatesFailed;
        result.changes.insert (result.changes.end(), batch.changes.begin(), batch.changes.end());
        result.collectionsToRefill.insert (result.collectionsToRefill.end(), batch.collectionsToRefill.begin(),
                                           batch.collectionsToRefill.end());
    }
    // Counted after the loop, so it also fits a merge that stopped early: only changes of
    // committed batches are in the list.
    result.changeCount = (int) result.changes.size();
    return result;
}
