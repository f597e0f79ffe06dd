/*
 * Wraps one prepared SQLite statement on one connection: callers bind values, call step until it
 * returns false or the statement is done, read columns of the current row, and reset before the
 * next run. A statement that could not be prepared stays a null pointer, which the methods
 * tolerate: binds do nothing, getters return empty values and step fails. step also sorts SQLite's
 * result codes into rows, completion, harmless duplicates and errors, and tells the database about
 * failed writes and about the first successes after them.
 */
#include "SqlStatement.h"

#include "SqlConnection.h"
#include "SqliteDB.h"
#include "Files/SvOutOfSpace.h"
#include "Logging/SvError.h"

#include <sqlite3.h>

#include <juce_events/juce_events.h>

namespace
{
constexpr const char* noConnectionMessage = "no database connection";
constexpr int lockedRetryMs = 25;
// With 25 ms between tries, the message thread waits about 75 ms at most and other threads about
// 2.5 s (99 * 25 ms), besides the time spent in the steps themselves.
constexpr int lockedRetriesOnMessageThread = 3;
constexpr int lockedRetriesElsewhere = 99;

juce::String errorMessageOf (sqlite3* db)
{
    return db != nullptr ? juce::String::fromUTF8 (sqlite3_errmsg (db)) : juce::String (noConnectionMessage);
}
} // namespace

// SQLITE_ROW and SQLITE_DONE count as success because they are normal step results. The text comes
// from the connection's most recent error, so call this before anything else uses the connection.
juce::Result convertErrorToResult (int code, const juce::String& what, sqlite3* db)
{
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE)
        return juce::Result::ok();
    return juce::Result::fail ("error code " + juce::String (code) + " " + what + " : " + errorMessageOf (db));
}

//==============================================================================
SqlStatement::SqlStatement (const SqliteDB& owner, SqlConnection& ownerConnection, const juce::String& sqlText)
    : database (owner), connection (ownerConnection), databasePath (owner.getPath()), sql (sqlText)
{
    prepare();
}

// Gives a statement whose preparation failed another chance, for instance once a missing table
// exists; one that is already prepared is left untouched, with its bindings and position.
void SqlStatement::prepareAgain()
{
    if (statement == nullptr)
        prepare();
}

void SqlStatement::prepare()
{
    auto* db = connection.getHandle();
    // Without a connection the code is set to a failure, so both cases share the error path below.
    const int rc = db != nullptr ? sqlite3_prepare_v2 (db, sql.toRawUTF8(), -1, &statement, nullptr) : SQLITE_MISUSE;
    // SQL that is empty or holds just a comment prepares with SQLITE_OK but yields no statement;
    // that is handled as a failure too.
    if (rc == SQLITE_OK && statement != nullptr)
    {
        done = false;
        error = false;
        lastError.clear();
        return;
    }

    sqlite3_finalize (statement);
    statement = nullptr;
    // Repeated attempts that fail with the same message are reported once. A different message is
    // reported again, as is the same one after a successful prepare has cleared lastError.
    const auto previousError = lastError;
    lastError = errorMessageOf (db);
    if (lastError == previousError)
        return;

    connection.writeConnectionHistoryToLog ("Could not prepare statement " + sql);
    SvError ("sql error - contact support", __FILE__, __LINE__, SvStructuredLogger::error)
        .withAdditionalData (sql + " " + lastError)
        .raise();
}

SqlStatement::~SqlStatement()
{
    // Must happen before the connection closes, because sqlite3_close refuses while a statement is
    // left.
    sqlite3_finalize (statement);
}

//==============================================================================
int SqlStatement::stepRetryingWhileLocked()
{
    int rc = sqlite3_step (statement);
    // Only SQLITE_LOCKED is tried again here; SQLITE_BUSY and other codes go straight back to
    // step.
    if (rc != SQLITE_LOCKED)
        return rc;

    int retries = lockedRetriesElsewhere;
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        SvError ("SQLITE_LOCKED on message thread - waiting may cause UI to hang.", __FILE__, __LINE__,
                 SvStructuredLogger::warning)
            .raise();
        retries = lockedRetriesOnMessageThread;
    }

    while (rc == SQLITE_LOCKED && retries-- > 0)
    {
        juce::Thread::sleep (lockedRetryMs);
        rc = sqlite3_step (statement);
    }
    return rc;
}

bool SqlStatement::step()
{
    if (connection.isDebugLogging())
        connection.addToHistory ("step: " + getExpandedSql());

    if (statement == nullptr)
    {
        error = true; // the prepare failure was reported; lastError still says why
        return false;
    }

    // A statement is busy from its first row until it finishes or is reset, so this block runs at
    // the start of a run and not for each further row.
    if (! sqlite3_stmt_busy (statement))
    {
        // SQLite rolls a whole transaction back by itself after some failures (a full disk,
        // say). A write run now would go in on its own, outside the transaction its caller
        // believes open, and leave half of the work in the library.
        if (connection.isInTransaction() && database.getState() == SqliteDB::openFile &&
            sqlite3_get_autocommit (connection.getHandle()) != 0 && ! sqlite3_stmt_readonly (statement))
        {
            error = true;
            lastError = "the transaction was rolled back after a failure; the statement is not run on its own";
            return false;
        }
        connection.noteStatementStarted();
    }

    const int rc = stepRetryingWhileLocked();
    switch (rc)
    {
    case SQLITE_ROW:
        // A row and completion both return true; done tells them apart.
        return true;

    case SQLITE_DONE:
        done = true;
        // Outside autocommit the write could still be rolled back, so it does not yet prove that
        // the disk accepts writes again.
        if (Sv::OutOfSpace::isAnyWriteFailing() && ! sqlite3_stmt_readonly (statement) &&
            sqlite3_get_autocommit (connection.getHandle()) != 0)
            database.noteWriteSucceeded(); // a write of its own, committed
        return true;

    case SQLITE_CONSTRAINT:
    {
        // A duplicate is a success that changed nothing. Any other broken rule - a trigger's
        // RAISE, NOT NULL, CHECK, a foreign key - refused the change: a failure.
        const int reason = sqlite3_extended_errcode (connection.getHandle());
        if (reason == SQLITE_CONSTRAINT_UNIQUE || reason == SQLITE_CONSTRAINT_PRIMARYKEY ||
            reason == SQLITE_CONSTRAINT_ROWID)
            return true;
        error = true;
        lastError = convertErrorToResult (rc, "statement", connection.getHandle()).getErrorMessage();
        return false;
    }

    case SQLITE_LOCKED:
        SvError ("Error DB Locked - " + connection.getShortName(), __FILE__, __LINE__, SvStructuredLogger::error)
            .raise();
        connection.writeConnectionHistoryToLog ("DB Locked, not fixed after a retry");
        return false;

    // Another connection holds the lock. Unlike SQLITE_LOCKED, this is not stepped again here.
    case SQLITE_BUSY:
    {
        const auto active = database.countActiveTransactions();
        const juce::String inTransaction = connection.isInTransaction() ? "true" : "false";
        SvError ("SQLITE_BUSY returned by " + databasePath + ", possible data loss. Active transactions: " +
                     juce::String (active) + "In transaction: " + inTransaction,
                 __FILE__, __LINE__, SvStructuredLogger::warning)
            .raise();
        connection.writeConnectionHistoryToLog ("SQLITE_BUSY. Active transactions: " + juce::String (active) +
                                                " inTransation?" + inTransaction);
        return false;
    }

    default:
        error = true;
        // The message is taken before the database is told, while the connection still holds this
        // failure's text.
        lastError = convertErrorToResult (rc, "statement", connection.getHandle()).getErrorMessage();
        database.noteWriteFailed (rc, connection.getHandle());
        return false;
    }
}

// Makes the statement ready for a new run. Bound values survive a reset, so a parameter that is
// not bound again keeps its value from the run before.
void SqlStatement::reset()
{
    done = false;
    error = false;
    if (statement == nullptr)
        return;

    const int rc = sqlite3_reset (statement);
    // sqlite3_reset repeats the code of a failed step, so error is set again after having been
    // cleared above. SQLITE_CONSTRAINT is let through because a duplicate, which step accepts,
    // would otherwise turn into an error here.
    if (rc != SQLITE_OK && rc != SQLITE_CONSTRAINT)
    {
        error = true;
        lastError = convertErrorToResult (rc, "reset", connection.getHandle()).getErrorMessage();
    }
}

//==============================================================================
void SqlStatement::checkBind (int resultCode) const
{
    // A wrong index or type is a programming error, never outside input.
    jassertquiet (resultCode == SQLITE_OK);
}

// Picks the SQLite type from the var's own type. Anything that is not a string or number goes in
// as text: true becomes "1" and a void var becomes an empty text, so use bindNull for NULL.
// Parameter indexes start at 1, column indexes at 0.
void SqlStatement::bind (int index, const juce::var& value) const
{
    if (value.isString())
        bind (index, value.toString());
    else if (value.isDouble())
        bind (index, static_cast<double> (value));
    else if (value.isInt() || value.isInt64())
        bind (index, static_cast<juce::int64> (value));
    else
        bind (index, value.toString());
}

void SqlStatement::bind (int index, const juce::String& value) const
{
    // The length is in bytes, not characters: "é" counts 2. SQLITE_TRANSIENT makes SQLite copy the
    // text at once, so the caller's string may go away before step.
    if (statement != nullptr)
        checkBind (
            sqlite3_bind_text (statement, index, value.toRawUTF8(), (int) value.getNumBytesAsUTF8(), SQLITE_TRANSIENT));
}

void SqlStatement::bind (int index, int value) const
{
    if (statement != nullptr)
        checkBind (sqlite3_bind_int (statement, index, value));
}

void SqlStatement::bind (int index, juce::int64 value) const
{
    if (statement != nullptr)
        checkBind (sqlite3_bind_int64 (statement, index, value));
}

void SqlStatement::bindNull (int index) const
{
    if (statement != nullptr)
        checkBind (sqlite3_bind_null (statement, index));
}

void SqlStatement::bind (int index, double value) const
{
    if (statement != nullptr)
        checkBind (sqlite3_bind_double (statement, index, value));
}

void SqlStatement::bind (int index, const juce::Uuid& value) const
{
    // Stored as the 16 raw bytes, the form getColumnUuid expects, and not as readable text.
    if (statement != nullptr)
        checkBind (sqlite3_bind_blob (statement, index, value.getRawData(), 16, SQLITE_TRANSIENT));
}

void SqlStatement::bind (int index, const juce::MemoryBlock& bytes) const
{
    if (statement == nullptr)
        return;
    // SQLite binds a null pointer as NULL, so an empty block needs a zero-length blob.
    checkBind (bytes.isEmpty()
                   ? sqlite3_bind_zeroblob (statement, index, 0)
                   : sqlite3_bind_blob (statement, index, bytes.getData(), (int) bytes.getSize(), SQLITE_TRANSIENT));
}

//==============================================================================
int SqlStatement::getColumnInt (int column) const
{
    // SQL NULL reads as 0 as well; isColumnNull tells the two apart. A value beyond 32 bits loses
    // its upper part (4294967301 reads as 5), so large numbers need getColumnInt64.
    return statement != nullptr ? sqlite3_column_int (statement, column) : 0;
}

juce::int64 SqlStatement::getColumnInt64 (int column) const
{
    return statement != nullptr ? sqlite3_column_int64 (statement, column) : 0;
}

double SqlStatement::getColumnDouble (int column) const
{
    return statement != nullptr ? sqlite3_column_double (statement, column) : 0.0;
}

bool SqlStatement::isColumnNull (int column) const
{
    // Without a current row a column counts as null, in line with the empty values the string and
    // byte getters return then.
    return ! hasCurrentRow() || sqlite3_column_type (statement, column) == SQLITE_NULL;
}

juce::String SqlStatement::getColumnString (int column) const
{
    if (! hasCurrentRow())
        return {};

    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (statement, column));
    if (text == nullptr)
        return {};
    // The byte count is asked for after sqlite3_column_text, which may convert the value to UTF-8
    // and so change its size.
    return juce::String::fromUTF8 (text, sqlite3_column_bytes (statement, column));
}

juce::String SqlStatement::getColumnStringShowingNul (int column) const
{
    auto text = getColumnString (column);
    // A juce::String ends at its first zero byte, so a smaller count than SQLite's reveals text
    // hidden behind one. Equal counts mean that nothing was cut off.
    if ((int) text.getNumBytesAsUTF8() == getColumnByteCount (column))
        return text;

    const auto bytes = getColumnBytes (column);
    juce::StringArray parts;
    const auto* data = static_cast<const char*> (bytes.getData());
    size_t start = 0;
    // Runs one past the last byte so that the final part is added too. The four bytes a, zero, b,
    // c are cut at i = 1 and i = 4 into "a" and "bc", which are joined with a visible backslash
    // and 0.
    for (size_t i = 0; i <= bytes.getSize(); ++i)
        if (i == bytes.getSize() || data[i] == 0)
        {
            parts.add (juce::String::fromUTF8 (data + start, (int) (i - start)));
            start = i + 1;
        }
    return parts.joinIntoString ("\\0");
}

juce::MemoryBlock SqlStatement::getColumnBytes (int column) const
{
    if (! hasCurrentRow())
        return {};

    const auto* bytes = sqlite3_column_blob (statement, column);
    const int size = sqlite3_column_bytes (statement, column);
    // SQLite returns a null pointer for an empty blob as well as for NULL; both become an empty
    // block.
    return bytes != nullptr && size > 0 ? juce::MemoryBlock (bytes, (size_t) size) : juce::MemoryBlock();
}

// Avoids a copy: the memory belongs to SQLite and stays valid until the next step, reset or
// finalise, or until a getter converts the same column. NULL and empty values give a null pointer
// with size 0.
const void* SqlStatement::getColumnBytesInPlace (int column, size_t& size) const
{
    size = 0;
    if (! hasCurrentRow())
        return nullptr;
    const auto* bytes = sqlite3_column_blob (statement, column); // before the size: it may convert the value
    const int count = sqlite3_column_bytes (statement, column);
    if (bytes == nullptr || count <= 0)
        return nullptr;
    size = (size_t) count;
    return bytes;
}

int SqlStatement::getColumnByteCount (int column) const
{
    if (! hasCurrentRow())
        return 0;
    sqlite3_column_text (statement, column); // the count of the text form, as getColumnString reads it
    return sqlite3_column_bytes (statement, column);
}

juce::Uuid SqlStatement::getColumnUuid (int column) const
{
    if (! hasCurrentRow())
        return juce::Uuid::null();

    const auto* blob = static_cast<const juce::uint8*> (sqlite3_column_blob (statement, column));
    // A value of another length is no raw UUID; the check keeps the constructor from reading past
    // its end.
    if (blob == nullptr || sqlite3_column_bytes (statement, column) != 16)
        return juce::Uuid::null();
    return juce::Uuid (blob);
}

juce::var SqlStatement::getColumnVar (int column) const
{
    // NULL and blob columns come back as an empty string through the default case, so the result
    // does not show which of them it was.
    if (statement == nullptr)
        return juce::String();

    switch (sqlite3_column_type (statement, column))
    {
    case SQLITE_INTEGER:
        return sqlite3_column_int64 (statement, column);
    case SQLITE_FLOAT:
        return sqlite3_column_double (statement, column);
    case SQLITE_TEXT:
        return getColumnString (column);
    default:
        return juce::String();
    }
}

//==============================================================================
int SqlStatement::getNumRowsChanged() const
{
    auto* db = connection.getHandle();
    // Counts for the connection, not for this statement: it is the result of the last completed
    // INSERT, UPDATE or DELETE. Read it right after step, before another write on the connection
    // replaces it.
    return db != nullptr ? sqlite3_changes (db) : 0;
}

// The SQL with the bound values filled in, for traces. It is empty when nothing is prepared or
// when SQLite cannot build the text, for instance for lack of memory.
juce::String SqlStatement::getExpandedSql() const
{
    if (statement == nullptr)
        return {};

    char* expanded = sqlite3_expanded_sql (statement);
    if (expanded == nullptr)
        return {};

    juce::String text = juce::String::fromUTF8 (expanded);
    // SQLite allocated the text, so it has to be released with sqlite3_free once it is copied.
    sqlite3_free (expanded);
    return text;
}
