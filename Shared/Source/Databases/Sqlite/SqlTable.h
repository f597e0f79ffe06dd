#pragma once

#include <juce_core/juce_core.h>

class SqliteDB;

/** A table definition: columns and constraints gathered, then created on the management
    connection. Names and types are the program's own constants, never outside input. */
class SqlTable
{
public:
    SqlTable (SqliteDB& database, const juce::String& name);

    /** Appends "name type", with " NOT NULL" when notNull is set. */
    void addColumn (const juce::String& name, const juce::String& type, bool notNull);
    /** Appends a PRIMARY KEY, UNIQUE or FOREIGN KEY clause as it is. */
    void addConstraint (const juce::String& text);
    void setWithoutRowId (bool shouldBeWithoutRowId) noexcept { withoutRowId = shouldBeWithoutRowId; }

    /** "BEGIN TRANSACTION; CREATE TABLE IF NOT EXISTS name(…)[ WITHOUT ROWID]; COMMIT;" */
    juce::String getCreateSql() const;
    /** The CREATE statement alone, for a caller that runs it inside its own transaction. */
    juce::String getCreateTableStatement() const;
    juce::Result createIfNotExists() const;
    /** The outcome is not reported. */
    void drop() const;

    /** Index name_idx_column on name(column). */
    void createIndex (const juce::String& column) const;
    /** Index name_idx_a_b on name(a, b). */
    void createIndex (const juce::StringArray& columns) const;
    void dropIndex (const juce::String& column) const;
    /** Adds a column to an existing table; a failure (the column exists already) is not reported. */
    void addAdditionalColumn (const juce::String& column, const juce::String& type);

private:
    juce::StringArray definitions;
    bool withoutRowId = false;
    SqliteDB& database;
    const juce::String name;

    JUCE_DECLARE_NON_COPYABLE (SqlTable)
};
