/*
 * Stores the measured audio values of items as table rows, brings a differently shaped table up to
 * date, and turns a range filter into SQL or server query text. Reads and writes rest on one
 * order: a definition's position is also its attribute id, its column position in the select and
 * its index in an item's value array. The constructor builds the joined name lists first, then
 * creates the table if it is missing; an existing table of another shape stays as it is until
 * autoMigrate() rebuilds it. The filter functions touch no database.
 */
#include "Databases/AudioAttributesTable.h"

#include "Databases/Sqlite/SqlConnection.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlTable.h"
#include "Logging/ScopedTimeTakenLogger.h"
#include "Logging/SvError.h"
#include "Text/NumberText.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>

namespace
{
constexpr int copyReportThresholdMs = 1000;

/** Runs one step of the rebuild on the management connection, reporting a failure. */
bool runMigrationStep (sqlite3* db, const juce::String& sql)
{
    if (sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;

    // sqlite3_errmsg() describes the latest call on this connection, so the text is taken before
    // another step can replace it. The false result stops the && chains in autoMigrate().
    SvError ("autoMigrate audio attribs: migration error", __FILE__, __LINE__, SvStructuredLogger::error)
        .withAdditionalData (sql + " " + juce::String::fromUTF8 (sqlite3_errmsg (db)))
        .raise();
    return false;
}

/** The item's row id, then one column per definition in id order. */
void defineShape (SqlTable& table)
{
    table.addColumn (AudioAttributesTable::foreignKeyName, "integer PRIMARY KEY", true);
    for (const auto& definition : svsdk::AudioAttributeDefinition::attributes)
        table.addColumn (definition.name, definition.getColumnTypeString(), false);
    table.setWithoutRowId (true);
}

// Tells autoMigrate() whether enforcement has to be restored afterwards. A failed query counts as
// off, and the rebuild then leaves the switch alone.
bool foreignKeysEnabled (sqlite3* db)
{
    sqlite3_stmt* statement = nullptr;
    bool enabled = false;
    if (sqlite3_prepare_v2 (db, "PRAGMA foreign_keys", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step (statement) == SQLITE_ROW)
        enabled = sqlite3_column_int (statement, 0) != 0;
    sqlite3_finalize (statement);
    return enabled;
}

// The lowest float, minus infinity and NaN all give false, so a NaN start is treated as an open
// lower side.
bool hasLowerBound (float start)
{
    return start > std::numeric_limits<float>::lowest();
}

bool hasUpperBound (float end)
{
    return end < std::numeric_limits<float>::max();
}

// SQLite reads 9e999 as infinity; a NaN bound becomes NULL so that the condition matches
// nothing instead of naming a column "nan".
juce::String sqlNumber (float value)
{
    if (std::isnan (value))
        return "NULL";
    if (std::isinf (value))
        return value > 0 ? "9e999" : "-9e999";
    return svsdk::toGeneralNumberText (value);
}
} // namespace

AudioAttributesTable::AudioAttributeData AudioAttributesTable::AudioAttributeData::noData()
{
    AudioAttributeData data;
    data[svsdk::AudioAttributeId::analysisVersion] = std::numeric_limits<double>::lowest();
    // Writing through operator[] marks a value as measured, and a new object starts with every bit
    // set, so the bits are cleared last.
    data.measured.reset();
    return data;
}

bool AudioAttributesTable::AudioAttributeData::isNoData() const
{
    return (*this)[svsdk::AudioAttributeId::analysisVersion] == std::numeric_limits<double>::lowest();
}

//==============================================================================
AudioAttributesTable::AudioAttributesTable (SqliteDB& db) : database (db)
{
    buildColumnNames();
    [[maybe_unused]] auto created = createTable (tableName); // the SQLite layer reports failures
}

void AudioAttributesTable::buildColumnNames()
{
    juce::StringArray placeholders;
    // Both lists grow in the same loop, so the insert has one "?" for each column: names a, b, c
    // give "a,b,c" and "?,?,?".
    for (const auto& definition : svsdk::AudioAttributeDefinition::attributes)
    {
        columnNames.add (definition.name);
        placeholders.add ("?");
    }
    columnList = columnNames.joinIntoString (",");
    placeholderList = placeholders.joinIntoString (",");
}

juce::Result AudioAttributesTable::createTable (const juce::String& name) const
{
    SqlTable table (database, name);
    defineShape (table);
    return table.createIfNotExists();
}

std::pair<juce::StringArray, bool> AudioAttributesTable::getColumnsToMigrate() const
{
    juce::StringArray common;
    bool hasUnexpectedColumn = false;
    for (const auto& stored : database.getColumnNames (tableName))
    {
        if (stored == foreignKeyName)
            continue;
        if (columnNames.contains (stored))
            common.add (stored);
        else
            hasUnexpectedColumn = true;
    }
    return {common, hasUnexpectedColumn};
}

bool AudioAttributesTable::isDatabaseCorrect() const
{
    const auto [common, hasUnexpectedColumn] = getColumnsToMigrate();
    // The common list holds defined names only, and a table cannot have the same column twice, so
    // equal counts mean that none is missing.
    return ! hasUnexpectedColumn && common.size() == columnNames.size();
}

juce::Result AudioAttributesTable::autoMigrate()
{
    if (isDatabaseCorrect())
        return juce::Result::ok();
    if (! database.tableExists (tableName))
        return createTable (tableName);

    auto* connection = database.getManagementConnection();
    auto* db = connection != nullptr ? connection->getHandle() : nullptr;
    if (db == nullptr)
        return juce::Result::fail ("autoMigrate: " + tableName + " - the database is not open");

    const auto common = getColumnsToMigrate().first;
    const auto tempName = "temp_" + tableName;
    // Definitions a, b, c and a stored table with a, b, x give "item_row_id,a,b": c is NULL in the
    // new rows, which reads back as not measured, and x is left behind. With nothing in common,
    // just the keys are copied.
    const auto copiedColumns = foreignKeyName + (common.isEmpty() ? "" : "," + common.joinIntoString (","));

    SqlTable tempTable (database, tempName);
    defineShape (tempTable);

    // The switch only works outside a transaction.
    const bool foreignKeysWereOn = foreignKeysEnabled (db);
    // With enforcement on, SQLite deletes the rows of a dropped table first, which could fire
    // actions in tables that refer to this one or be refused because of them.
    if (foreignKeysWereOn)
        runMigrationStep (db, "PRAGMA foreign_keys=off");

    // One transaction: a failed step rolls back, so the old table is never dropped before its
    // rows are safely in the new one.
    bool succeeded = runMigrationStep (db, "BEGIN IMMEDIATE") &&
                     runMigrationStep (db, "DROP TABLE IF EXISTS " + tempName) &&
                     runMigrationStep (db, tempTable.getCreateTableStatement());
    if (succeeded)
    {
        ScopedTimeTakenLogger timer ("automigrate: updating audio attributes table", copyReportThresholdMs);
        succeeded = runMigrationStep (db, "INSERT INTO " + tempName + "(" + copiedColumns + ") SELECT " +
                                              copiedColumns + " FROM " + tableName);
        if (! succeeded)
            timer.markFailed ("copy failed");
    }
    succeeded = succeeded && runMigrationStep (db, "DROP TABLE " + tableName) &&
                runMigrationStep (db, "ALTER TABLE " + tempName + " RENAME TO " + tableName) &&
                runMigrationStep (db, "COMMIT");

    // SQLite ends the transaction itself on some errors, and autocommit is then already back on,
    // so there is nothing to roll back. A failed COMMIT can leave the transaction open, and this
    // closes it.
    if (! succeeded && sqlite3_get_autocommit (db) == 0)
        sqlite3_exec (db, "ROLLBACK", nullptr, nullptr, nullptr);

    if (foreignKeysWereOn)
        runMigrationStep (db, "PRAGMA foreign_keys=on");

    return succeeded
               ? juce::Result::ok()
               : juce::Result::fail ("autoMigrate: " + tableName + " could not be rebuilt; it was left as it was");
}

//==============================================================================
juce::String AudioAttributesTable::getSelectSql() const
{
    return "select " + columnList + " from " + tableName + " where " + foreignKeyName + " = ?";
}

AudioAttributesTable::AudioAttributeData AudioAttributesTable::getAudioAttributes (juce::int64 rowId) const
{
    SqlScopedStatement select (database, getSelectSql());
    select->bind (1, rowId);
    if (! select->step() || select->isDone())
        return AudioAttributeData::noData();

    AudioAttributeData data;
    for (int column = 0; column < (int) data.values.size(); ++column)
    {
        // NULL reads as 0 here, so the number alone cannot show whether it was measured; the bit
        // set next keeps the two apart.
        data.values[(size_t) column] = select->getColumnDouble (column);
        data.measured[(size_t) column] = ! select->isColumnNull (column);
    }
    return data;
}

// REPLACE swaps the whole row: a value not measured in the data becomes NULL even if the stored
// row had a number there.
bool AudioAttributesTable::setAudioAttributes (juce::int64 rowId, const AudioAttributeData& data) const
{
    SqlScopedStatement insert (database, "INSERT OR REPLACE INTO " + tableName + " ( " + foreignKeyName + ", " +
                                             columnList + ") VALUES (?, " + placeholderList + ") ");
    insert->bind (1, rowId);
    for (size_t i = 0; i < data.values.size(); ++i)
    {
        // Parameters count from 1 and the first is the row id, so value 0 goes to parameter 2 and
        // value 21 to parameter 23.
        if (data.measured[i])
            insert->bind ((int) i + 2, data.values[i]);
        else
            insert->bindNull ((int) i + 2);
    }

    if (insert->step())
        return true;

    SvError ("could not write attributes", __FILE__, __LINE__, SvStructuredLogger::info)
        .withAdditionalData (insert->getLastError())
        .raise();
    return false;
}

bool AudioAttributesTable::hasAudioAttribute (juce::int64 rowId) const
{
    SqlScopedStatement select (database, getSelectSql());
    select->bind (1, rowId);
    return select->step() && ! select->isDone();
}

void AudioAttributesTable::remove (juce::int64 rowId) const
{
    SqlScopedStatement statement (database, "delete from " + tableName + " where " + foreignKeyName + " = ?");
    statement->bind (1, rowId);
    statement->step();
}

int AudioAttributesTable::getIdForAttributeIdentifier (const juce::Identifier& identifier)
{
    const auto* definition = svsdk::AudioAttributeDefinition::getDefinitionForIdentifier (identifier);
    return definition != nullptr ? (int) definition->id : -1;
}

//==============================================================================
juce::String AudioAttributesTable::getSqlQueryString (const svsdk::AudioAttributeFilter& filter)
{
    juce::StringArray conditions;
    for (const auto& entry : filter.entries)
    {
        if (! svsdk::isValidAudioAttributeId (entry.id))
            continue;

        const auto column = tableName + "." + svsdk::AudioAttributeDefinition::get (entry.id).name;
        if (hasLowerBound (entry.start))
            conditions.add (column + " >= " + sqlNumber (entry.start));
        // An entry open on both sides still gets this condition: a comparison with NULL is not
        // true in SQL, so it limits the result to items whose value was measured. A start of 0.5
        // with an open end gives the first condition alone.
        if (hasUpperBound (entry.end) || ! hasLowerBound (entry.start))
            conditions.add (column + " <= " + sqlNumber (entry.end));
    }
    return conditions.joinIntoString (" AND ");
}

juce::StringPairArray AudioAttributesTable::getStringPairArrayOfFilters (const svsdk::AudioAttributeFilter& filter)
{
    juce::StringPairArray pairs (true);
    for (const auto& entry : filter.entries)
    {
        if (! svsdk::isValidAudioAttributeId (entry.id))
            continue;

        const auto low = hasLowerBound (entry.start) ? svsdk::toGeneralNumberText (entry.start) : juce::String();
        const auto high = hasUpperBound (entry.end) ? svsdk::toGeneralNumberText (entry.end) : juce::String();
        // A range of 0.5 to 0.75 becomes "0.5|0.75", and one with an open end "0.5|". set() keeps
        // one value per name, so the later of two entries for the same attribute counts.
        if (low.isNotEmpty() || high.isNotEmpty())
            pairs.set (svsdk::AudioAttributeDefinition::get (entry.id).apiName, low + "|" + high);
    }
    return pairs;
}

juce::String AudioAttributesTable::getApiQueryString (const svsdk::AudioAttributeFilter& filter,
                                                      const juce::String& query)
{
    const auto pairs = getStringPairArrayOfFilters (filter);
    if (pairs.size() == 0)
        return query;

    juce::StringArray terms;
    for (int i = 0; i < pairs.size(); ++i)
        terms.add (pairs.getAllKeys()[i] + ":" + pairs.getAllValues()[i]);

    const auto joined = terms.joinIntoString (" AND ");
    // The parentheses make the terms apply to the whole query: in "(kick OR snare) AND ..." they
    // limit both words, not just the second. A query of nothing but whitespace counts as empty.
    return query.trim().isEmpty() ? joined : "(" + query + ") AND " + joined;
}
