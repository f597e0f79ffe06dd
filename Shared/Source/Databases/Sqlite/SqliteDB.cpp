#include "SqliteDB.h"

#include "SqlConnection.h"
#include "SqlErrorLogger.h"
#include "SqlMigration.h"
#include "SqlMigrator.h"
#include "SqlStatement.h"
#include "Files/SvOutOfSpace.h"
#include "Files/SvPrivateFile.h"
#include "Logging/SvError.h"
#include "Process/SvThreadStop.h"

#include <sqlite3.h>

#include <mutex>

#include <juce_events/juce_events.h>

namespace
{
// The busy limit of the management connection and of each thread's connection. It also bounds the
// switch to WAL in open(), and doCheckpoint() goes back to it after using a limit of its own.
constexpr int defaultBusyTimeoutMs = 60000;
constexpr int walSwitchRetryMs = 10;
constexpr int inMemoryBeginAttempts = 100;
constexpr const char* managementThreadName = "Management Connection";
// A statement that writes many rows (a multi-row insert) keeps a journal of the pages it changes
// until it ends. SQLite moves one past 64 KiB into a new temporary file, which a batch of a few
// hundred rows over the item tables' indexes passes every time; this much stays in memory.
constexpr int statementJournalInMemoryBytes = 4 * 1024 * 1024;

SvError errorReport (const juce::String& message, int line)
{
    return SvError (message, __FILE__, line, SvStructuredLogger::error);
}

/** Records of a failed open tell the user unless the caller does that itself. */
SvError openFailureReport (const juce::String& message, int line, const juce::String& userText, bool tellUser)
{
    auto report = errorReport (message, line);
    return tellUser ? report.withUserText (userText) : report.withNotify (false);
}

// A missing handle gives SQLITE_MISUSE, so callers get a failed result without testing for it
// first. Nothing is reported here: beginInMemoryTransaction() expects failures while it waits, and
// the other callers write their own records.
juce::Result execOn (SqlConnection& connection, const juce::String& sql, int* resultCode = nullptr)
{
    auto* db = connection.getHandle();
    const int rc = db != nullptr ? sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, nullptr) : SQLITE_MISUSE;
    if (resultCode != nullptr)
        *resultCode = rc;
    return convertErrorToResult (rc, sql, db);
}

/** A large write leaves a large log file behind; each connection cuts it back to the limit
    when it starts the log afresh. */
void limitWalFileSize (sqlite3* db)
{
    if (db != nullptr)
        sqlite3_exec (db, ("PRAGMA journal_size_limit=" + juce::String (SqliteDB::walSizeLimitBytes)).toRawUTF8(),
                      nullptr, nullptr, nullptr);
}

/** Hands sqlite3_exec's rows to a std::function; a false answer aborts the run. */
struct ExecCallbackWrapper
{
    static int runCallback (void* context, int columnCount, char** values, char** columnNames)
    {
        auto& callback = *static_cast<std::function<bool (int, char**, char**)>*> (context);
        // sqlite3_exec takes a non-zero answer as a request to stop and then returns SQLITE_ABORT,
        // so a callback that answers false turns the whole call into a failure.
        return callback (columnCount, values, columnNames) ? 0 : 1;
    }
};

juce::String currentThreadName()
{
    if (auto* thread = juce::Thread::getCurrentThread())
        return thread->getThreadName();
    return juce::MessageManager::existsAndIsCurrentThread() ? "Message Thread" : "UNKNOWN THREAD";
}

void reportManagementFailure (sqlite3* db)
{
    errorReport ("execOnMgmntConnection failed with [" + juce::String::fromUTF8 (sqlite3_errmsg (db)) + "]", __LINE__)
        .withUserText ("DB setup failed")
        .raise();
}

juce::int64 toInt64 (const char* text)
{
    // SQLite passes a NULL column as a null pointer; it counts as 0 here.
    return text != nullptr ? juce::String (text).getLargeIntValue() : 0;
}
} // namespace

void SqliteDB::configureSqlite()
{
    // SQLite accepts this setting only before it is initialised, which the first opened connection
    // does. The constructor therefore calls this ahead of any open, and the flag limits it to one
    // run for the whole process, however many databases are made.
    static std::once_flag once;
    std::call_once (once,
                    []
                    {
                        [[maybe_unused]] const int configured =
                            sqlite3_config (SQLITE_CONFIG_STMTJRNL_SPILL, statementJournalInMemoryBytes);
                    });
}

SqliteDB::SqliteDB() : SqliteDB (false) {}

SqliteDB::SqliteDB (bool flag) : constructionFlag (flag)
{
    configureSqlite();
    SqlErrorLogger::registerSqliteLogCallback();
}

SqliteDB::~SqliteDB()
{
    // The migration thread reads the migrations and uses the connections: it goes first.
    migrator.reset();

    // From here on getConnection() refuses to make new connections, so a late caller cannot add
    // one to the map while it is being emptied.
    state = closed;

    if (! connections.empty())
    {
        // The message thread's connection is retired on its own first: a transaction still open
        // there is logged and onTransactionEnded hears of its rollback, which
        // closeAllConnections() does for none of the others.
        if (juce::MessageManager::existsAndIsCurrentThread())
            retireConnection (juce::Thread::getCurrentThreadId());
        closeAllConnections();
    }

    if (managementConnection != nullptr)
    {
        sqlite3_close_v2 (managementConnection->getHandle());
        managementConnection.reset();
    }

    migrations.clear (true); // the last registered first
    unopenedConnection.reset();
}

void SqliteDB::closeAllConnections()
{
    const std::unique_lock<std::shared_mutex> writeLock (connectionsLock);
    // sqlite3_close_v2 accepts a handle whose statements are still prepared and frees it when the
    // last of them is finalised. That is why the handles can be closed before clear() destroys the
    // connections that hold the statement caches.
    for (auto& entry : connections)
        sqlite3_close_v2 (entry.second->getHandle());
    connections.clear();
}

//==============================================================================
juce::Result SqliteDB::open (const juce::File& file, int newDatabaseUserVersion, OpenFailureMessage message)
{
    const auto filePath = file.getFullPathName();
    // An attempt that fails before the state changes below can be repeated on the same object.
    // Once the state is openFile, a failure (read-only file, no WAL, no user version) leaves the
    // object open and a second call ends here.
    if (getState() != notOpen)
        return juce::Result::fail ("open: " + filePath + " - this database object was opened already");

    const auto folder = file.getParentDirectory();
    const bool tellUser = message == defaultMessage;
    const juce::String userText = tellUser ? "An error occured whilst opening a database at " + filePath +
                                                 ". Is Stemvault already open? If this continues to appear, please "
                                                 "contact support."
                                           : juce::String();

    if (! folder.isDirectory())
    {
        const auto created = folder.createDirectory();
        if (created.failed())
        {
            openFailureReport ("database folder cannot be created", __LINE__, userText, tellUser)
                .withFilename (folder.getFullPathName())
                .withAdditionalData (created.getErrorMessage())
                .raise();
            return juce::Result::fail ("Could not create " + folder.getFullPathName() + ": " +
                                       created.getErrorMessage());
        }
    }

    // This has to come before sqlite3_open_v2, which creates a missing file itself.
    prepareFileForOwner (juce::File (filePath));
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2 (filePath.toRawUTF8(), &db,
                                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK)
    {
        // The text is taken from the code rather than the handle, since db is null when SQLite
        // could not allocate one. Otherwise a failed open still leaves a handle that must be
        // closed; closing null does nothing.
        const juce::String errorText (sqlite3_errstr (rc));
        sqlite3_close_v2 (db);
        openFailureReport ("database cannot be opened", __LINE__, userText, tellUser)
            .withFilename (filePath)
            .withAdditionalData (errorText)
            .raise();
        return juce::Result::fail ("Could not open " + filePath + ": " + errorText);
    }

    // The path and the management connection are set before the state, because getConnection()
    // starts opening connections to path as soon as it sees openFile.
    path = filePath;
    managementConnection = std::make_unique<SqlConnection> (db, *this, path, managementThreadName);
    managementConnection->installBusyHandler (defaultBusyTimeoutMs);
    state = openFile;

    // SQLite quietly opens a write-protected file read-only even when asked for read and write,
    // and still returns SQLITE_OK, so the mode has to be asked for separately.
    if (isReadOnly())
    {
        SvError ("database opened in read only: " + path, __FILE__, __LINE__, SvStructuredLogger::warning).raise();
        return juce::Result::fail ("Database opened in read only mode. Check that the application can write to " +
                                   folder.getFullPathName());
    }

    // Another process may be switching the same file; give it the busy limit to finish.
    const auto walStart = juce::Time::getMillisecondCounter();
    while (sqlite3_exec (db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_BUSY &&
           juce::Time::getMillisecondCounter() - walStart < (juce::uint32) defaultBusyTimeoutMs)
        juce::Thread::sleep (walSwitchRetryMs);

    if (auto walResult = execOnMgmntConnection ("PRAGMA journal_mode=WAL"); walResult.failed())
    {
        errorReport ("database cannot be accessed (corrupt?).", __LINE__)
            .withFilename (path)
            .withUserText ("An error occured with the database at " + path +
                           ". Is Stemvault already open? If this continues to appear, please contact support.")
            .raise();
        return walResult;
    }
    limitWalFileSize (db);

    // SQLite gives a new file user version 0, so only such a database is stamped. A failed read
    // yields -1 and leaves the version alone.
    if (getUserVersion() == 0)
        if (auto versionResult = setUserVersion (newDatabaseUserVersion); versionResult.failed())
            return versionResult;

    // This comes after the version is stamped, because the first ledger row is derived from it.
    if (! migrations.isEmpty())
        ensureLedgerInitialised();

    return juce::Result::ok();
}

// The name becomes a shared-cache URI: "Items" gives "file:items?mode=memory&cache=shared".
// Another connection in this process that opens the same URI sees the same data, and the data goes
// when the last such connection closes.
juce::Result SqliteDB::openInMemoryDatabase (const juce::String& name)
{
    if (getState() != notOpen)
        return juce::Result::fail ("openInMemoryDatabase: " + name + " - this database object was opened already");

    const auto uri = "file:" + name.toLowerCase() + "?mode=memory&cache=shared";
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2 (uri.toRawUTF8(), &db,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX, nullptr);

    // SQLite serialises the threads that share this connection (full-mutex mode).
    managementConnection = std::make_unique<SqlConnection> (db, *this, uri, managementThreadName, true);

    // The connection object already owns the handle at this point, even a failed one, so the
    // destructor closes it. The state stays notOpen and getConnection() will not hand it out.
    if (rc != SQLITE_OK)
        return juce::Result::fail ("Could not open in memory database - error code: " + juce::String (rc));

    path = uri;
    state = openInMemory;
    return juce::Result::ok();
}

//==============================================================================
void SqliteDB::prepareFileForOwner (const juce::File& database)
{
    // A failure here (a read-only folder, say) is SQLite's to report when it opens the file.
    [[maybe_unused]] const auto prepared = Sv::preparePrivateFile (database);
    // SQLite keeps these files beside the database under its full name, as in "x.db-wal" for
    // "x.db", and they hold parts of its content. Only those that exist are prepared, so that no
    // empty ones appear.
    for (const auto* suffix : {"-wal", "-shm", "-journal"})
    {
        const auto sibling = database.getSiblingFile (database.getFileName() + suffix);
        if (sibling.existsAsFile() && Sv::preparePrivateFile (sibling).failed())
            continue; // as above
    }
}

// Returns the connection for the calling thread, opening it at first use. The result is not null:
// before opening and after closing it is a connection without a handle, on which SQL fails. The
// pointer stays valid until the thread's connection is retired or the database goes.
SqlConnection* SqliteDB::getConnection() const
{
    const auto currentState = getState();
    if (currentState == notOpen || currentState == closed)
    {
        errorReport ("DB unable to create connection.", __LINE__).raise();
        return getUnopenedConnection();
    }

    if (currentState == openInMemory)
        return managementConnection.get();

    // A thread that holds the message manager lock works on the message thread's connection and so
    // joins a transaction open there. The message thread waits meanwhile, so the two do not use
    // the handle at the same time.
    auto key = juce::Thread::getCurrentThreadId();
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating();
        mm != nullptr && mm->currentThreadHasLockedMessageManager())
        key = mm->getCurrentMessageThread();

    {
        const std::shared_lock<std::shared_mutex> readLock (connectionsLock);
        if (auto found = connections.find (key); found != connections.end())
            return found->second.get();
    }

    const std::unique_lock<std::shared_mutex> writeLock (connectionsLock);
    auto& slot = connections[key];
    // Checked again because the shared lock was given up in between: a thread working under the
    // message thread's key may have filled the slot. Creation happens under the exclusive lock, so
    // a key never gets two connections.
    if (slot == nullptr)
        slot = createConnection();
    return slot.get();
}

// Without SQLITE_OPEN_CREATE a file removed since open() gives an error instead of a new, empty
// database. A failure is reported and a connection object still returned, so getConnection()
// always has something to store. NOMUTEX means SQLite does not serialise use of the handle; one
// thread at a time is the rule.
std::unique_ptr<SqlConnection> SqliteDB::createConnection() const
{
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2 (path.toRawUTF8(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK || db == nullptr)
    {
        const juce::String message = db != nullptr ? juce::String::fromUTF8 (sqlite3_errmsg (db)) : juce::String();
        errorReport ("Could not open database with URI: " + path, __LINE__)
            .withAdditionalData ("Error Code " + juce::String (rc) + (db == nullptr ? ", connHandle == nullptr" : "") +
                                 ", Error Message:" + message)
            .raise();
    }

    limitWalFileSize (db);

    // Every file database runs in WAL mode, where synchronous=NORMAL syncs the log at
    // checkpoints only and never leaves the file corrupt. The owners set NORMAL or OFF on the
    // management connection; a thread's connection would start at SQLite's FULL and sync the
    // log at every commit, which costs a writer of many short transactions more than its writes.
    if (db != nullptr)
        sqlite3_exec (db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);

    auto connection = std::make_unique<SqlConnection> (db, *this, path, currentThreadName());
    connection->addToHistory ("Created Connection");
    connection->installBusyHandler (defaultBusyTimeoutMs);
    return connection;
}

SqlConnection* SqliteDB::getUnopenedConnection() const
{
    // One such object serves all threads. It is made on demand and kept until the destructor, so
    // pointers handed out earlier stay valid even if the database is opened afterwards.
    const std::unique_lock<std::shared_mutex> writeLock (connectionsLock);
    if (unopenedConnection == nullptr)
        unopenedConnection = std::make_unique<SqlConnection> (nullptr, *this, path, "No Open Database", true);
    return unopenedConnection.get();
}

// Closes the connection kept under a thread id. Pointers to that connection and to its cached
// statements are invalid afterwards, so the thread must have finished with them. An id without a
// connection is ignored, and the first look-up under the shared lock spares such calls the
// exclusive one.
void SqliteDB::retireConnection (void* threadId)
{
    {
        const std::shared_lock<std::shared_mutex> readLock (connectionsLock);
        if (connections.find (threadId) == connections.end())
            return;
    }

    const std::unique_lock<std::shared_mutex> writeLock (connectionsLock);
    // Looked up afresh, since the map may have changed between the two locks.
    auto found = connections.find (threadId);
    if (found == connections.end())
        return;

    auto& connection = *found->second;
    // Read before the connection is erased, because the decision to call onTransactionEnded comes
    // after the object is gone.
    const bool rolledBack = connection.isInTransaction();
    if (rolledBack)
    {
        connection.writeConnectionHistoryToLog ("This connection was retired with an open transaction.");
        transactionOpen = false; // closing rolls it back: the transaction has ended
    }

    sqlite3_close_v2 (connection.getHandle());
    connections.erase (found);
    // connectionsLock is still held exclusively here, so the callback must not call anything that
    // takes it, such as getConnection() on a file database.
    if (rolledBack && onTransactionEnded)
        onTransactionEnded (false);
}

void SqliteDB::interruptConnectionForThread (juce::Thread* thread)
{
    if (thread == nullptr)
        return;

    // sqlite3_interrupt may be called from another thread, but only while the handle is open. The
    // shared lock keeps retireConnection() and closeAllConnections() from closing it during the
    // call.
    const std::shared_lock<std::shared_mutex> readLock (connectionsLock);
    if (auto found = connections.find (thread->getThreadId()); found != connections.end())
        if (auto* db = found->second->getHandle())
            sqlite3_interrupt (db);
}

//==============================================================================
juce::Result SqliteDB::execOnMgmntConnection (const juce::String& sql) const
{
    auto* db = managementConnection != nullptr ? managementConnection->getHandle() : nullptr;
    if (db == nullptr)
    {
        errorReport ("Could not perform db management task.", __LINE__).withAdditionalData (sql).raise();
        return juce::Result::fail ("Management connection null");
    }

    const int rc = sqlite3_exec (db, sql.toRawUTF8(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
    {
        // Both calls read the handle's last error, which the next SQLite call on it may replace,
        // so no other SQL may run on db before them.
        noteWriteFailed (rc, db);
        reportManagementFailure (db);
    }
    return convertErrorToResult (rc, sql, db);
}

juce::Result SqliteDB::execOnMgmntConnection (const juce::String& sql,
                                              std::function<bool (int, char**, char**)> callback) const
{
    auto* db = managementConnection != nullptr ? managementConnection->getHandle() : nullptr;
    if (db == nullptr)
        return juce::Result::fail ("No db");

    // The callback runs inside this call, once for each row, so the lambdas in this code may
    // capture locals by reference. The text pointers it receives are valid only until it returns,
    // so values must be converted or copied there.
    const int rc = sqlite3_exec (db, sql.toRawUTF8(), &ExecCallbackWrapper::runCallback, &callback, nullptr);
    if (rc != SQLITE_OK)
        reportManagementFailure (db);
    return convertErrorToResult (rc, sql, db);
}

int SqliteDB::getUserVersion() const
{
    // -1 stands for a failed read, which keeps it apart from the 0 of a new file.
    int version = -1;
    const auto result = execOnMgmntConnection ("PRAGMA user_version",
                                               [&version] (int columnCount, char** values, char**)
                                               {
                                                   if (columnCount == 1)
                                                       version = (int) toInt64 (values[0]);
                                                   return true;
                                               });
    return result.wasOk() ? version : -1;
}

juce::Result SqliteDB::setUserVersion (int version) const
{
    return execOnMgmntConnection ("PRAGMA user_version=" + juce::String (version));
}

bool SqliteDB::isReadOnly() const
{
    auto* db = managementConnection != nullptr ? managementConnection->getHandle() : nullptr;
    return db != nullptr && sqlite3_db_readonly (db, "main") == 1;
}

bool SqliteDB::isDatabaseNewerThanApp() const
{
    const int userVersion = getUserVersion();
    if (userVersion == 1)
        return false;
    // With migrations ending at 5.1, user version 5 is not newer and 6 is. Without migrations the
    // final version is -1, so a database at version 2 or above counts as newer.
    return getFinalMigrationVersion().major < userVersion;
}

// A truncating checkpoint waits for readers and writers within the busy limit and then cuts the
// log to nothing; a passive one copies what it can without waiting. So true after a passive run
// does not mean that the whole log was copied. A negative busyTimeoutMs keeps the limit in force.
bool SqliteDB::doCheckpoint (int busyTimeoutMs, bool truncate)
{
    auto* db = managementConnection != nullptr ? managementConnection->getHandle() : nullptr;
    if (db == nullptr)
        return false;

    if (busyTimeoutMs >= 0)
        managementConnection->setBusyTimeoutMs (busyTimeoutMs);

    const int rc = sqlite3_wal_checkpoint_v2 (
        db, "main", truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);

    // The connection also serves schema and ledger work, which relies on the long limit.
    if (busyTimeoutMs >= 0)
        managementConnection->setBusyTimeoutMs (defaultBusyTimeoutMs);

    if (rc != SQLITE_OK)
    {
        noteWriteFailed (rc, db);
        SvError ("WAL checkpoint returned error code: " + juce::String (rc), __FILE__, __LINE__,
                 SvStructuredLogger::warning)
            .raise();
    }
    return rc == SQLITE_OK;
}

bool SqliteDB::checkpointPassively() const
{
    if (getState() != openFile)
        return false;
    auto& connection = *getConnection();
    auto* db = connection.getHandle();
    // Both views are needed: the flag covers transactions begun through beginTransaction(), while
    // autocommit also shows one begun with plain SQL. SQLite refuses a checkpoint on a connection
    // that is in a write transaction.
    if (db == nullptr || connection.isInTransaction() || sqlite3_get_autocommit (db) == 0)
        return false;

    // Passive: copies the frames that no reader still needs and never waits for a lock.
    int logFrames = -1, copiedFrames = -1;
    const int rc = sqlite3_wal_checkpoint_v2 (db, "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copiedFrames);
    if (rc != SQLITE_OK)
    {
        noteWriteFailed (rc, db);
        return false;
    }
    // A log of 120 frames with 80 copied, because a reader still needs the rest, gives false; 120
    // of 120 gives true.
    return logFrames == copiedFrames;
}

// Copies a whole database page by page: from the management connection into the file when save is
// set, otherwise from the file over the content of the management connection. The same schema name
// is used on both sides. Returns an SQLite code.
int SqliteDB::loadOrSaveDatabase (const juce::File& file, bool save, const juce::String& schemaName)
{
    auto* db = managementConnection != nullptr ? managementConnection->getHandle() : nullptr;
    if (db == nullptr)
        return SQLITE_MISUSE;

    if (save)
        prepareFileForOwner (file);
    sqlite3* fileDb = nullptr;
    int rc = sqlite3_open (file.getFullPathName().toRawUTF8(), &fileDb);
    if (rc == SQLITE_OK)
    {
        auto* source = save ? db : fileDb;
        auto* destination = save ? fileDb : db;
        if (auto* backup = sqlite3_backup_init (destination, schemaName.toRawUTF8(), source, schemaName.toRawUTF8()))
        {
            // -1 copies all remaining pages in this one step.
            sqlite3_backup_step (backup, -1);
            sqlite3_backup_finish (backup);
        }
        // The backup calls leave their error on the destination connection, also when
        // sqlite3_backup_init returned null, so this one query covers starting, copying and
        // finishing. It has to come before fileDb is closed, which is the destination when saving.
        rc = sqlite3_errcode (destination);
    }
    sqlite3_close_v2 (fileDb);
    return rc;
}

juce::Result SqliteDB::backupToDisk (const juce::File& file)
{
    const int rc = loadOrSaveDatabase (file, true, "main");
    return rc == SQLITE_OK ? juce::Result::ok()
                           : juce::Result::fail ("backupToDisk failed with error code " + juce::String (rc));
}

juce::Result SqliteDB::restoreFromDisk (const juce::File& file)
{
    const int rc = loadOrSaveDatabase (file, false, "main");
    return rc == SQLITE_OK ? juce::Result::ok()
                           : juce::Result::fail ("restoreFromDisk failed with error code " + juce::String (rc));
}

//==============================================================================
SqlStatement* SqliteDB::getCachedStatement (const juce::String& sql) const
{
    // The connection's cache keeps ownership, and the statement belongs to the calling thread
    // alone.
    return getConnection()->getStatement (sql);
}

// SQLite keeps this value for each connection, so it must be asked on the thread that did the
// insert, before that thread inserts again. step() also returns true at the end of a statement,
// hence the isDone() test; without a row the answer is 0.
juce::int64 SqliteDB::getRowIdOfLastInsert() const
{
    auto* statement = getCachedStatement ("select last_insert_rowid()");
    const juce::int64 rowId = statement->step() && ! statement->isDone() ? statement->getColumnInt64 (0) : 0;
    statement->reset();
    return rowId;
}

// Opens a transaction on the calling thread's connection. False can mean a failure or that one is
// open there already. A caller that gets false must not call endTransaction(), because that would
// end the outer transaction.
bool SqliteDB::beginTransaction()
{
    const auto currentState = getState();
    if (currentState == notOpen || currentState == closed)
    {
        errorReport ("DB unable to begin transaction.", __LINE__).raise();
        return false;
    }

    if (currentState == openInMemory)
        return beginInMemoryTransaction (*managementConnection);

    auto& connection = *getConnection();
    if (connection.isInTransaction())
        return false; // no nesting: this thread's statements join the open transaction

    auto& timings = connection.getLockTimings();
    timings.noteWaitStarted();

    // IMMEDIATE takes the write lock now; the busy handler waits up to 60 s for it.
    ++waitingWriters;
    // The counter is raised for just as long as this call may wait, so that a thread in
    // letWaitingWritersGoFirst() can see that someone wants the lock.
    const auto result = execOn (connection, "BEGIN IMMEDIATE TRANSACTION");
    --waitingWriters;
    if (result.failed())
    {
        timings.lockNotTaken();
        // On a thread that is asked to exit, the failure is left out of the log and only the false
        // result tells of it.
        if (! SqlConnection::isCurrentThreadAskedToExit())
        {
            SvError ("beginTransaction failed: " + result.getErrorMessage(), __FILE__, __LINE__,
                     SvStructuredLogger::warning)
                .raise();
            connection.writeConnectionHistoryToLog ("BEGIN IMMEDIATE TRANSACTION failed: " + result.getErrorMessage());
        }
        return false;
    }

    ++transactionSerial;
    transactionOpen = true;
    connection.addToHistory ("BEGIN IMMEDIATE TRANSACTION");
    connection.setInTransaction (true);
    connection.noteWriteLockTaken();
    timings.noteLockTaken();
    return true;
}

bool SqliteDB::beginInMemoryTransaction (SqlConnection& connection)
{
    // All threads share this connection, so another thread's open transaction makes BEGIN fail
    // until it ends: the attempts below are a bounded wait. The calling thread's own open
    // transaction can never end while it waits here, so it is answered at once.
    const auto self = juce::Thread::getCurrentThreadId();
    if (inMemoryTransactionOwner == self)
        return false;

    // With 100 attempts the wait comes to about half a second on the message thread (100 x 5 ms)
    // and about five seconds elsewhere (100 x 50 ms), plus the time the attempts take.
    const int pauseMs = juce::MessageManager::existsAndIsCurrentThread() ? 5 : 50;
    for (int attempt = 0; attempt < inMemoryBeginAttempts; ++attempt)
    {
        if (execOn (connection, "BEGIN TRANSACTION").wasOk())
        {
            // Set only after BEGIN has succeeded, so it names the thread whose transaction is
            // open. endTransaction() clears it.
            inMemoryTransactionOwner = self;
            transactionOpen = true;
            connection.addToHistory ("BEGIN TRANSACTION");
            connection.setInTransaction (true);
            return true;
        }
        juce::Thread::sleep (pauseMs);
    }
    return false;
}

bool SqliteDB::isTransactionOpenOnCallingThread() const
{
    // The in-memory connection is shared, so its flag would also count other threads' transactions.
    if (getState() == openInMemory)
        return inMemoryTransactionOwner == juce::Thread::getCurrentThreadId();
    return getConnection()->isInTransaction();
}

// Commits, or rolls back when asked to. Whatever the outcome, the transaction is over on return
// and the bookkeeping is cleared, so a caller must not repeat a failed commit but do the work
// again in a new transaction. True means that the requested end took place.
bool SqliteDB::endTransaction (bool rollback)
{
    auto& connection = *getConnection();
    const juce::String sql = rollback ? "ROLLBACK TRANSACTION" : "END TRANSACTION";
    int resultCode = SQLITE_OK;
    // SQLite may have rolled the transaction back itself after a failure (a full disk, say):
    // then there is nothing left to roll back, and nothing to commit.
    auto* handle = connection.getHandle();
    // The connection's flag says a transaction is open while SQLite is back in autocommit mode:
    // only SQLite can have ended it. A requested rollback then counts as done, and a requested
    // commit as failed.
    const bool rolledBackAlready = getState() == openFile && handle != nullptr && connection.isInTransaction() &&
                                   sqlite3_get_autocommit (handle) != 0;
    const auto result = ! rolledBackAlready ? execOn (connection, sql, &resultCode)
                         : rollback         ? juce::Result::ok()
                                            : juce::Result::fail ("the transaction was rolled back after a failure; "
                                                                  "nothing of it was committed");
    // Only a real commit says anything about disk space, so a rollback leaves that record alone.
    // The failure is noted before further SQL runs on the handle, because the system error is read
    // from it.
    if (! rollback && ! rolledBackAlready)
    {
        if (result.wasOk())
            noteWriteSucceeded();
        else
            noteWriteFailed (resultCode, connection.getHandle());
    }

    transactionOpen = false;
    inMemoryTransactionOwner = nullptr;
    connection.addToHistory (sql);
    connection.writeLockReleased();
    connection.setInTransaction (false);
    // A clean end stores an empty string, so an old message does not outlive the next transaction.
    connection.setLastTransactionEndError (result.failed() ? result.getErrorMessage() : juce::String());

    if (result.failed())
    {
        const auto text = "Transaction did not end cleanly, result ignored, potential undefined behaviour. " +
                          result.getErrorMessage();
        errorReport (text, __LINE__).raise();
        connection.writeConnectionHistoryToLog (text);

        // A COMMIT that failed (a deferred constraint, say) leaves the transaction open and the
        // write lock held, which would stall every other writer: give the lock back.
        if (auto* db = connection.getHandle(); db != nullptr && sqlite3_get_autocommit (db) == 0)
            sqlite3_exec (db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
    }
    // Called last, when the flags are cleared and any leftover transaction has been rolled back,
    // so the callback finds the transaction ended. Its argument is true only for a commit that
    // went through.
    if (onTransactionEnded)
        onTransactionEnded (! rollback && result.wasOk());
    return result.wasOk();
}

juce::String SqliteDB::getLastTransactionEndError() const
{
    // The message is kept with the connection, so it must be asked for on the thread that ended
    // the transaction.
    return getConnection()->getLastTransactionEndError();
}

// Lets a thread with many short transactions pause between them while others wait in
// beginTransaction(). Call it with no transaction open: waiting writers cannot proceed while the
// caller holds the write lock, and the full time would pass. A negative maximum counts as 0, which
// means no pause.
void SqliteDB::letWaitingWritersGoFirst (int maximumMs) const
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, maximumMs);
    while (waitingWriters.load() > 0 && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (1);
}

// Counts the threads' own connections. The management connection is not in this map, so neither
// ledger transactions nor those of an in-memory database are included.
int SqliteDB::countActiveTransactions() const
{
    const std::shared_lock<std::shared_mutex> readLock (connectionsLock);
    int count = 0;
    for (const auto& entry : connections)
        if (entry.second->isInTransaction())
            ++count;
    return count;
}

bool SqliteDB::isOutOfSpace (int resultCode, sqlite3* connection)
{
    // Extended codes carry the primary code in their low byte: SQLITE_IOERR_WRITE is 778, and 778
    // & 0xff is 10, which is SQLITE_IOERR.
    const auto primary = resultCode & 0xff;
    if (primary == SQLITE_FULL)
        return true;
    // The log index grows by writes into a shared file: a full disk fails those as I/O errors.
    return primary == SQLITE_IOERR && connection != nullptr &&
           Sv::OutOfSpace::isOutOfSpaceErrno (sqlite3_system_errno (connection));
}

namespace
{
// Counts over all databases of the process, while spaceFailures belongs to one object.
std::atomic<juce::uint32> spaceFailuresInProcess{0};
}

juce::uint32 SqliteDB::countAllWritesFailedForLackOfSpace() noexcept
{
    return spaceFailuresInProcess.load();
}

void SqliteDB::noteWriteFailed (int resultCode, sqlite3* connection) const
{
    // Callers pass in any failed code; those with another cause end here without being counted.
    if (! isOutOfSpace (resultCode, connection))
        return;
    ++spaceFailures;
    ++spaceFailuresInProcess;
    // The counters rise with each such failure, but the record is raised only when this answers
    // true for the path.
    if (! Sv::OutOfSpace::noteWriteFailed (path))
        return;
    SvError ("Database write failed for lack of disk space; the work is tried again when there is room", __FILE__,
             __LINE__, SvStructuredLogger::warning)
        .withFilename (path)
        .withAdditionalData (connection != nullptr ? juce::String::fromUTF8 (sqlite3_errmsg (connection))
                                                   : juce::String())
        .raise();
}

void SqliteDB::noteWriteSucceeded() const
{
    // The general question comes first, so while no write is failing anywhere a commit skips the
    // call for this path.
    if (Sv::OutOfSpace::isAnyWriteFailing() && Sv::OutOfSpace::noteWriteSucceeded (path))
        SvError ("Database writes go in again", __FILE__, __LINE__, SvStructuredLogger::info)
            .withFilename (path)
            .raise();
}

bool SqliteDB::isWriteFailingForLackOfSpace() const
{
    return Sv::OutOfSpace::isFailing (path);
}

int SqliteDB::retryUntilNotBusy (std::function<int()> operation) const
{
    // The operation runs once and its code is returned as it is; SQLITE_BUSY is logged as well.
    const int rc = operation();
    if (rc == SQLITE_BUSY)
        errorReport ("SQLITE_BUSY returned", __LINE__).raise();
    return rc;
}

//==============================================================================
juce::Result SqliteDB::createLedgerTablesIfNeeded()
{
    // The first table holds the current version, the second gains a row at each change. IF NOT
    // EXISTS makes repeated calls harmless.
    return execOnMgmntConnection (
        "CREATE TABLE IF NOT EXISTS sv_schema_version (major INTEGER NOT NULL, minor INTEGER NOT NULL);"
        "CREATE TABLE IF NOT EXISTS sv_schema_migration_log (major INTEGER NOT NULL, minor INTEGER NOT NULL, "
        "appliedAtIso TEXT)");
}

// Reads the highest row of the ledger. Without the table, or with an empty one, the user version
// stands in as the major part: user version 5 gives 5.0.
DbVersion SqliteDB::getLedgerVersion() const
{
    DbVersion version{getUserVersion(), 0};
    if (! tableExists ("sv_schema_version"))
        return version;

    execOnMgmntConnection ("SELECT major, minor FROM sv_schema_version ORDER BY major DESC, minor DESC LIMIT 1",
                           [&version] (int columnCount, char** values, char**)
                           {
                               if (columnCount == 2 && values[0] != nullptr && values[1] != nullptr)
                                   version = {(int) toInt64 (values[0]), (int) toInt64 (values[1])};
                               return true;
                           });
    return version;
}

juce::int64 SqliteDB::countLedgerRows() const
{
    // A failed query also leaves this at 0, so callers create the table first.
    juce::int64 count = 0;
    execOnMgmntConnection ("SELECT COUNT(*) FROM sv_schema_version",
                           [&count] (int columnCount, char** values, char**)
                           {
                               if (columnCount == 1)
                                   count = toInt64 (values[0]);
                               return true;
                           });
    return count;
}

// Ends a transaction begun on the management connection: commits after success, and otherwise
// rolls back and returns the failure that led here, not the outcome of the rollback.
juce::Result SqliteDB::finishLedgerTransaction (juce::Result result) const
{
    if (result.wasOk())
        return execOnMgmntConnection ("COMMIT");

    // SQLite may have rolled back by itself after the error. A ROLLBACK without a transaction
    // would fail and be reported as a further error.
    if (auto* db = managementConnection->getHandle(); sqlite3_get_autocommit (db) == 0)
        execOnMgmntConnection ("ROLLBACK");
    return result;
}

juce::Result SqliteDB::setLedgerVersion (DbVersion version)
{
    auto result = createLedgerTablesIfNeeded();
    if (result.failed())
        return result;

    // Inside a transaction of the caller the writes join it; otherwise they get their own.
    const bool ownTransaction = sqlite3_get_autocommit (managementConnection->getHandle()) != 0;
    if (ownTransaction)
        if (result = execOnMgmntConnection ("BEGIN IMMEDIATE"); result.failed())
            return result;

    const auto major = juce::String (version.major);
    const auto minor = juce::String (version.minor);
    // The old row is deleted before the new one goes in, so the table holds a single current
    // version while the log keeps the earlier ones. Both happen in one transaction, so a reader
    // never finds the table empty in between.
    result = execOnMgmntConnection ("DELETE FROM sv_schema_version");
    if (result.wasOk())
        result = execOnMgmntConnection ("INSERT INTO sv_schema_version (major, minor) VALUES (" + major + ", " + minor +
                                        ")");
    if (result.wasOk())
        result =
            execOnMgmntConnection ("INSERT INTO sv_schema_migration_log (major, minor, appliedAtIso) VALUES (" + major +
                                   ", " + minor + ", '" + juce::Time::getCurrentTime().toISO8601 (true) + "')");

    return ownTransaction ? finishLedgerTransaction (result) : result;
}

// Raises the user version and the ledger together, and never lowers them: with the ledger at 5.1,
// a call for 5.0 writes nothing and still succeeds.
juce::Result SqliteDB::advanceLedgerTo (DbVersion version)
{
    auto result = createLedgerTablesIfNeeded();
    if (result.failed())
        return result;
    if (result = execOnMgmntConnection ("BEGIN IMMEDIATE"); result.failed())
        return result;

    // Compared after BEGIN IMMEDIATE has taken the write lock, so no other process can change the
    // version between this test and the writes. setLedgerVersion() finds the transaction open and
    // joins it.
    if (getLedgerVersion() < version)
    {
        result = setUserVersion (version.major);
        if (result.wasOk())
            result = setLedgerVersion (version);
    }
    return finishLedgerTransaction (result);
}

// Writes the first ledger row for a database that has none. The count is first read without a
// write lock, so opening a database that already has its ledger does not wait for other writers
// here.
void SqliteDB::ensureLedgerInitialised()
{
    if (migrations.isEmpty() || createLedgerTablesIfNeeded().failed())
        return;
    if (countLedgerRows() > 0)
        return;
    if (execOnMgmntConnection ("BEGIN IMMEDIATE").failed())
        return;

    auto result = juce::Result::ok();
    if (countLedgerRows() == 0) // another process may have written it meanwhile
    {
        const auto top = getFinalMigrationVersion();
        const int userVersion = getUserVersion();
        DbVersion initial{userVersion, 0};

        // Early builds counted minor versions into the user version: 6 meant 5.1.
        if (userVersion > top.major)
        {
            // With a top version of 5.1, user version 6 gives a minor of min(6 - 5, 1) = 1, so the
            // ledger starts at 5.1 and the user version goes back to 5. A user version of 8 would
            // also end at 5.1, as the minor is capped at the top one.
            initial = {top.major, juce::jmin (userVersion - top.major, top.minor)};
            result = setUserVersion (top.major);
            if (result.wasOk())
                SvError ("Healed early-SV8 database: user_version " + juce::String (userVersion) + " -> ledger " +
                             initial.toString(),
                         __FILE__, __LINE__, SvStructuredLogger::info)
                    .raise();
        }
        if (result.wasOk())
            result = setLedgerVersion (initial);
    }
    finishLedgerTransaction (result);
}

//==============================================================================
void SqliteDB::addMigration (SqlMigration* migration)
{
    jassert (migration != nullptr && migration->from < migration->to);
    // The list takes ownership and deletes the migration in the destructor. Migrations must be
    // added before open(), which sets up the ledger only if there are some. As each one leads to a
    // higher version, a chain of them cannot come back to where it was.
    migrations.add (migration);
}

// The start must match exactly; of two migrations with the same start, the one registered first is
// returned.
SqlMigration* SqliteDB::getMigrationFrom (DbVersion version) const
{
    for (auto* migration : migrations)
        if (migration->from == version)
            return migration;
    return nullptr;
}

bool SqliteDB::migrationsRequired() const
{
    // False also for a version at which no migration starts, even if it is below the final one.
    return getMigrationFrom (getLedgerVersion()) != nullptr;
}

DbVersion SqliteDB::getFinalMigrationVersion() const
{
    // Below any real version, so the first migration replaces it; without migrations it is
    // returned as it is.
    DbVersion final{-1, 0};
    for (auto* migration : migrations)
        if (migration->to > final)
            final = migration->to;
    return final;
}

void SqliteDB::applyMigrations (const std::function<void (juce::String, bool)>& callback)
{
    jassert (callback != nullptr);
    migrator.reset(); // waits for a previous run to end
    migrator = std::make_unique<SqlMigrator> (*this, migrations, callback);
    migrator->startThread();
}

void SqliteDB::stopMigrationThreadAndExitOnFailure()
{
    if (migrator == nullptr)
        return;
    // The thread has to be stopped before reset() destroys the object it runs in.
    Sv::stopThreadAndExitOnFailure (*migrator);
    migrator.reset();
}

//==============================================================================
bool SqliteDB::tableExists (const juce::String& name) const
{
    // SQLite treats table names without regard to case, so the comparison does too: "Items" finds
    // "items". Views are not counted, and a failed query gives false.
    juce::int64 count = 0;
    const auto result = execOnMgmntConnection ("SELECT count(*) FROM sqlite_master WHERE type='table' AND name='" +
                                                   name.replace ("'", "''") + "' COLLATE NOCASE",
                                               [&count] (int columnCount, char** values, char**)
                                               {
                                                   if (columnCount == 1)
                                                       count = toInt64 (values[0]);
                                                   return true;
                                               });
    return result.wasOk() && count > 0;
}

juce::StringArray SqliteDB::getColumnNames (const juce::String& table)
{
    juce::StringArray names;
    auto* db = managementConnection != nullptr ? managementConnection->getHandle() : nullptr;
    if (db == nullptr)
        return names;

    const auto sql = "pragma table_info(\"" + table.replace ("\"", "\"\"") + "\")";
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2 (db, sql.toRawUTF8(), -1, &statement, nullptr) != SQLITE_OK || statement == nullptr)
    {
        sqlite3_finalize (statement);
        return names;
    }

    int rc = SQLITE_OK;
    // Each row describes one column of the table; field 0 is its position and field 1 its name.
    while ((rc = sqlite3_step (statement)) == SQLITE_ROW)
        names.add (juce::String::fromUTF8 (reinterpret_cast<const char*> (sqlite3_column_text (statement, 1))));
    // The names read before the error are still returned, so a short list can also come from a
    // failed read.
    if (rc != SQLITE_DONE)
        SvError ("unexpected error in getColumnNames", __FILE__, __LINE__, SvStructuredLogger::warning).raise();

    sqlite3_finalize (statement);
    return names;
}
