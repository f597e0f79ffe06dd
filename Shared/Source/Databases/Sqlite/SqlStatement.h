#pragma once

#include <juce_core/juce_core.h>

struct sqlite3;
struct sqlite3_stmt;
class SqliteDB;
class SqlConnection;

/** One prepared statement of one connection. Statements are prepared once per thread and
    SQL text and kept in their connection's cache (use SqlScopedStatement, or
    SqliteDB::getCachedStatement); a statement is never handed to another thread.

    A run: binds (index from 1) -> step() while it returns true and isDone() is false, reading
    columns (index from 0) -> reset(). A step that breaks a UNIQUE or PRIMARY KEY constraint
    counts as success and changes nothing; compare getNumRowsChanged() when it matters.
    Bound values stay bound across resets, so every run binds all its parameters again. */
class SqlStatement
{
public:
    /** Prepares the statement. A failure is reported here; the object stays usable and
        every step on it fails until prepareAgain() succeeds. */
    SqlStatement (const SqliteDB& database, SqlConnection& connection, const juce::String& sql);
    ~SqlStatement();

    /** Tries again to prepare a statement whose preparation failed, since the cause may have
        passed (a busy schema lock, a table another connection has created since); does
        nothing to a prepared statement. A failure for the same reason as the last one is not
        reported again. */
    void prepareAgain();
    bool isPrepared() const noexcept { return statement != nullptr; }

    /** @returns true for a row, for the end of the statement (isDone() is then true) and for
        a constraint violation; false for every other outcome. */
    bool step();

    /** Ready for another run; the bound values stay bound. */
    void reset();

    /** A string var as text, a double as a double, an int or int64 as an integer, anything
        else (bool, void, arrays, objects) as the var's text form: never NULL. */
    void bind (int index, const juce::var& value) const;
    void bind (int index, const juce::String& value) const;
    void bind (int index, const char* value) const { bind (index, juce::String (value)); }
    void bind (int index, int value) const;
    void bind (int index, juce::int64 value) const;
    void bind (int index, double value) const;
    /** The uuid's 16 raw bytes as a BLOB, the way the item databases store uuids. */
    void bind (int index, const juce::Uuid& value) const;
    /** The bytes as a BLOB copy; an empty block as a zero-length BLOB, never NULL. */
    void bind (int index, const juce::MemoryBlock& bytes) const;
    void bindNull (int index) const;

    int getColumnInt (int column) const;
    juce::int64 getColumnInt64 (int column) const;
    double getColumnDouble (int column) const;
    /** Whether the current row holds NULL in the column (true without a current row). */
    bool isColumnNull (int column) const;
    /** Empty when the statement has an error or is done. */
    juce::String getColumnString (int column) const;
    /** The column's text with each NUL byte it holds shown as the two characters "\0": a
        juce::String cannot hold a NUL, and a name cut off there would look harmless. */
    juce::String getColumnStringShowingNul (int column) const;
    /** The column's bytes, TEXT or BLOB, as stored: a TEXT value may hold NUL bytes, which
        getColumnString() cuts off. Empty without a current row. */
    juce::MemoryBlock getColumnBytes (int column) const;
    /** The number of those bytes; 0 without a current row. */
    int getColumnByteCount (int column) const;
    /** The column's bytes where SQLite keeps them, without a copy: valid until the statement
        steps, resets or reads this column as another type. Null (size 0) without a current row
        or for NULL and zero-length values. */
    const void* getColumnBytesInPlace (int column, size_t& size) const;
    /** The null uuid unless the column is a 16-byte BLOB of a current row. */
    juce::Uuid getColumnUuid (int column) const;
    /** INTEGER as int64, FLOAT as double, TEXT as a string, BLOB and NULL as an empty string. */
    juce::var getColumnVar (int column) const;

    bool isDone() const noexcept { return done; }
    bool hasError() const noexcept { return error; }
    const juce::String& getLastError() const noexcept { return lastError; }
    /** Rows changed by the last statement run on this statement's connection. */
    int getNumRowsChanged() const;
    /** The SQL with its bound values, or empty. */
    juce::String getExpandedSql() const;
    const juce::String& getSql() const noexcept { return sql; }

private:
    bool hasCurrentRow() const noexcept { return statement != nullptr && ! done && ! error; }
    void checkBind (int resultCode) const;
    int stepRetryingWhileLocked();
    void prepare();

    const SqliteDB& database;
    SqlConnection& connection;
    const juce::String databasePath;
    sqlite3_stmt* statement = nullptr;
    bool done = false;
    bool error = false;
    juce::String lastError;
    const juce::String sql;

    JUCE_DECLARE_NON_COPYABLE (SqlStatement)
};

/** Success for SQLITE_OK, SQLITE_ROW and SQLITE_DONE; otherwise the failure
    "error code <code> <what> : <SQLite's message>". */
juce::Result convertErrorToResult (int code, const juce::String& what, sqlite3* db);
