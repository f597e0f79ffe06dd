/*
 * Builds a table's SQL from definitions gathered in order and runs it on the database's management
 * connection. Columns, constraints and the WITHOUT ROWID choice must be set before
 * createIfNotExists(), which reads them once and reports a failure; the quiet helpers serve
 * changes that may fail.
 */
#include "SqlTable.h"

#include "SqlConnection.h"
#include "SqlStatement.h"
#include "SqliteDB.h"
#include "Logging/SvError.h"

#include <sqlite3.h>

namespace
{

sqlite3* managementHandleOf (const SqliteDB& database)
{
    auto* connection = database.getManagementConnection();
    return connection != nullptr ? connection->getHandle() : nullptr;
}

/** For operations whose failure is expected and harmless. */
void execQuietly (const SqliteDB& database, const juce::String& sql)
{
    if (auto* db = managementHandleOf (database))
        sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, nullptr);
}
} // namespace

SqlTable::SqlTable (SqliteDB& db, const juce::String& tableName) : database (db), name (tableName) {}

void SqlTable::addColumn (const juce::String& column, const juce::String& type, bool notNull)
{
    definitions.add (column + " " + type + (notNull ? " NOT NULL" : ""));
}

void SqlTable::addConstraint (const juce::String& text)
{
    definitions.add (text);
}

juce::String SqlTable::getCreateSql() const
{
    return "BEGIN TRANSACTION; " + getCreateTableStatement() + "; COMMIT;";
}

// Definitions keep the order they were added in, and SQLite takes table constraints only after the
// columns. On table t, "a INTEGER NOT NULL" and then "PRIMARY KEY(a)" give t(a INTEGER NOT
// NULL,PRIMARY KEY(a)).
juce::String SqlTable::getCreateTableStatement() const
{
    return "CREATE TABLE IF NOT EXISTS " + name + "(" + definitions.joinIntoString (",") + ")" +
           (withoutRowId ? " WITHOUT ROWID" : "");
}

juce::Result SqlTable::createIfNotExists() const
{
    const auto sql = getCreateSql();
    auto* db = managementHandleOf (database);
    const int rc = db != nullptr ? sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, nullptr) : SQLITE_MISUSE;
    auto result = convertErrorToResult (rc, sql, db);
    if (rc != SQLITE_OK)
    {
        SvError ("Table create failed with [" + juce::String (db != nullptr ? sqlite3_errmsg (db) : "no database") +
                     "]",
                 __FILE__, __LINE__, SvStructuredLogger::error)
            .withUserText ("DB setup failed")
            .raise();
        // sqlite3_exec stops at the first error, so a failed CREATE never reaches COMMIT and
        // leaves the BEGIN open. Without this the management connection would stay inside that
        // transaction.
        if (db != nullptr && sqlite3_get_autocommit (db) == 0)
            sqlite3_exec (db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return result;
}

void SqlTable::drop() const
{
    execQuietly (database, "DROP TABLE " + name);
}

void SqlTable::createIndex (const juce::String& column) const
{
    createIndex (juce::StringArray{column});
}

void SqlTable::createIndex (const juce::StringArray& columns) const
{
    [[maybe_unused]] auto result =
        database.execOnMgmntConnection ("CREATE INDEX IF NOT EXISTS " + name + "_idx_" + columns.joinIntoString ("_") +
                                        " ON " + name + "(" + columns.joinIntoString (", ") + ")");
}

// The name is built as createIndex() builds it, so an index on a and b is dropped by passing
// "a_b".
void SqlTable::dropIndex (const juce::String& column) const
{
    [[maybe_unused]] auto result = database.execOnMgmntConnection ("DROP INDEX " + name + "_idx_" + column);
}

void SqlTable::addAdditionalColumn (const juce::String& column, const juce::String& type)
{
    execQuietly (database, "ALTER TABLE " + name + " ADD COLUMN " + column + " " + type);
}
