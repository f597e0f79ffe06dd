#pragma once

#include "DbVersion.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>

struct sqlite3;
class SqlConnection;
class SqlMigration;
class SqlMigrator;
class SqlStatement;

/** The program's SQLite database: a management connection for schema work, pragmas, the
    schema ledger, checkpoints and backups, plus one private connection per thread, created on
    the thread's first use and kept until the thread retires it, so threads never share a
    connection and SQLite's file locks serialise the writers. An in-memory database has one
    connection that every thread shares.

    Owners construct it, register their migrations, open it once, and stop the migration thread
    (stopMigrationThreadAndExitOnFailure) before destroying it; no other thread may use it once
    destruction begins. Management operations have no lock of their own: never run two of them
    on one database from two threads at once.

    States (SqliteDB::State):
      notOpen      -> openFile       open() got as far as the management connection (also when a
                                     later step - read-only file, WAL switch - then fails)
      notOpen      -> openInMemory   openInMemoryDatabase() succeeded
      any          -> closed         the destructor began
    In notOpen and closed every connection request is logged and answered with a connection
    without a handle, so every statement fails and reports. */
class SqliteDB
{
public:
    enum State : int
    {
        notOpen = 0,
        openFile = 1,
        openInMemory = 3,
        closed = 4
    };

    /** How a failed open() tells the user. */
    enum OpenFailureMessage : int
    {
        defaultMessage = 0, ///< the error record carries the standard user text
        noMessage = 1       ///< no user text and no notification: the caller tells the user itself
    };

    /** Process-wide SQLite settings, which SQLite takes only before its first connection opens:
        each SqliteDB applies them, and code that opens a connection of its own calls this first. */
    static void configureSqlite();

    /** Creates a missing database file empty with mode 0600, and takes group and other access
        from an existing one and from its write-ahead log, shared memory and journal: SQLite
        creates those with the database file's mode, and the database with 0644 less the umask.
        Called before a connection that may create the file opens it. */
    static void prepareFileForOwner (const juce::File& database);

    SqliteDB();
    /** The flag is stored only. */
    explicit SqliteDB (bool constructionFlag);
    ~SqliteDB();

    //==============================================================================
    /** Opens (creating when missing, with its folder) a file database in write-ahead-log mode.
        A new file gets newDatabaseUserVersion; with migrations registered the schema ledger is
        made sure of. Call once, before any other use. */
    juce::Result open (const juce::File& file, int newDatabaseUserVersion, OpenFailureMessage message);
    /** The alternative to open(): a shared-cache database that lives in memory only. */
    juce::Result openInMemoryDatabase (const juce::String& name);

    State getState() const noexcept { return static_cast<State> (state.load()); }
    /** The file's full path, or the in-memory URI. */
    const juce::String& getPath() const noexcept { return path; }

    //==============================================================================
    /** The calling thread's connection, created on first use. The message thread and every
        thread holding the message-manager lock share the message thread's connection. */
    SqlConnection* getConnection() const;
    /** Closes and forgets the connection of the given thread id (juce::Thread::getCurrentThreadId
        of that thread); an unknown id does nothing. */
    void retireConnection (void* threadId);
    /** Interrupts the statement that the thread's connection is running; it then fails. */
    void interruptConnectionForThread (juce::Thread* thread);

    /** For this layer's schema code and diagnostics; null before open. */
    SqlConnection* getManagementConnection() const noexcept { return managementConnection.get(); }

    //==============================================================================
    /** Runs one or more SQL statements on the management connection. */
    juce::Result execOnMgmntConnection (const juce::String& sql) const;
    /** The same, calling back for every result row; the callback returns false to abort,
        which makes the result a failure. */
    juce::Result
    execOnMgmntConnection (const juce::String& sql,
                           std::function<bool (int columnCount, char** values, char** columnNames)> callback) const;

    /** -1 when it cannot be read. */
    int getUserVersion() const;
    juce::Result setUserVersion (int version) const;
    bool isReadOnly() const;
    /** Whether the file's user version lies beyond the last registered migration. */
    bool isDatabaseNewerThanApp() const;
    /** A write-ahead-log checkpoint (TRUNCATE or PASSIVE); a busyTimeoutMs of 0 or more limits
        its lock wait for this call only. */
    bool doCheckpoint (int busyTimeoutMs, bool truncate);
    /** A passive checkpoint on the calling thread's own connection, for the end of a batch of
        work: it copies what it can without waiting for anybody, so that the next writer can
        start the log afresh. Nothing inside a transaction of the calling thread. True when the
        whole log was copied. */
    bool checkpointPassively() const;

    /** How large the write-ahead log may be at rest: connections start it afresh at a
        checkpoint and cut it back to this size when it grew beyond it. */
    static constexpr int walSizeLimitBytes = 32 * 1024 * 1024;
    juce::Result backupToDisk (const juce::File& file);
    juce::Result restoreFromDisk (const juce::File& file);
    /** SQLite's online backup between the management connection and the file, either way;
        returns an SQLite result code. */
    int loadOrSaveDatabase (const juce::File& file, bool save, const juce::String& schemaName);

    //==============================================================================
    /** The calling thread's statement for this SQL on its connection, owned by the cache. */
    SqlStatement* getCachedStatement (const juce::String& sql) const;
    /** The last inserted row id of the calling thread's connection; 0 when there is none. */
    juce::int64 getRowIdOfLastInsert() const;

    /** Begins a write transaction (BEGIN IMMEDIATE) on the calling thread's connection.
        Transactions do not nest: false when one is already open on this thread - its
        statements then simply join the open one - or when beginning failed. */
    bool beginTransaction();
    /** Commits, or with rollback discards, the calling thread's transaction. Call it only after
        a beginTransaction that returned true. False when it did not end cleanly: a COMMIT that
        failed is rolled back, so nothing of the transaction stays. */
    bool endTransaction (bool rollback);
    /** Why the calling thread's last endTransaction returned false; empty after one that
        ended cleanly. */
    juce::String getLastTransactionEndError() const;
    /** Whether the calling thread has a write transaction open, which its statements join. */
    bool isTransactionOpenOnCallingThread() const;
    /** How many per-thread connections have a transaction open. */
    int countActiveTransactions() const;
    /** How many threads of this process wait in beginTransaction for the write lock. */
    int countWaitingWriters() const noexcept { return waitingWriters.load(); }
    /** For a long job between two of its transactions: waits (up to maximumMs) while other
        threads of this process wait for the write lock, so that they get it first. SQLite
        lets waiting writers retry only now and then, and a job that begins again at once
        would otherwise keep the lock from them for its whole run. */
    void letWaitingWritersGoFirst (int maximumMs = 250) const;
    /** Told on the ending thread whenever a write transaction begun here ends: true when it was
        committed, false when its writes are gone (rolled back, a commit that failed, a
        connection retired with it open). Set once by the owner before the database is used. */
    std::function<void (bool committed)> onTransactionEnded;

    /** The serial of the write transaction that is open now, -1 when none is. Each write
        transaction begun on a file database gets the next serial. */
    int getOpenTransactionSerial() const noexcept { return transactionOpen ? transactionSerial.load() : -1; }
    /** Runs the operation once and returns its SQLite result code, logging SQLITE_BUSY. */
    int retryUntilNotBusy (std::function<int()> operation) const;

    //==============================================================================
    /** Whether an SQLite result on the connection means the disk (or quota) is full. */
    static bool isOutOfSpace (int resultCode, sqlite3* connection);
    /** Told of every failed write on this database's connections: one that failed for lack of
        space is counted and reported to Sv::OutOfSpace under the database's path (logged when
        that begins its failing). */
    void noteWriteFailed (int resultCode, sqlite3* connection) const;
    /** Told of a write that went in: with room on the disk again, that ends the failing. */
    void noteWriteSucceeded() const;
    /** Whether writes fail for lack of space now (Sv::OutOfSpace::isFailing of the path). */
    bool isWriteFailingForLackOfSpace() const;
    /** How many writes failed for lack of space so far; work that compares it before and
        after a step learns whether the step lost writes. */
    juce::uint32 countWritesFailedForLackOfSpace() const noexcept { return spaceFailures.load(); }
    /** The same for every database of the process. */
    static juce::uint32 countAllWritesFailedForLackOfSpace() noexcept;

    //==============================================================================
    /** The schema ledger: the exact version (major.minor) beside SQLite's user_version. */
    DbVersion getLedgerVersion() const;
    /** Records a version (the user version is left alone); joins a transaction already open
        on the management connection. */
    juce::Result setLedgerVersion (DbVersion version);
    /** Records a version and its major as user version, only ever moving forwards. */
    juce::Result advanceLedgerTo (DbVersion version);
    /** Gives a database with migrations registered its first ledger row; called by open(). */
    void ensureLedgerInitialised();
    juce::Result createLedgerTablesIfNeeded();

    //==============================================================================
    /** Takes ownership. Register migrations before open(). */
    void addMigration (SqlMigration* migration);
    SqlMigration* getMigrationFrom (DbVersion version) const;
    bool migrationsRequired() const;
    /** The largest target of the registered migrations; (-1, 0) when there are none. */
    DbVersion getFinalMigrationVersion() const;
    /** Runs the migrations from the ledger version on the thread "sv Db Migration" and returns
        at once. The callback (never empty) gets progress texts, then ("Complete", true) after a
        complete run; after a failure it hears nothing more (the failure is logged). */
    void applyMigrations (const std::function<void (juce::String, bool)>& callback);
    /** Stops the migration thread, ending the process when it does not stop within 20 s. */
    void stopMigrationThreadAndExitOnFailure();

    //==============================================================================
    /** Case-insensitive. */
    bool tableExists (const juce::String& name) const;
    /** In the table's column order. */
    juce::StringArray getColumnNames (const juce::String& table);

private:
    using ConnectionMap = std::map<juce::Thread::ThreadID, std::unique_ptr<SqlConnection>>;

    std::unique_ptr<SqlConnection> createConnection() const;
    SqlConnection* getUnopenedConnection() const;
    bool beginInMemoryTransaction (SqlConnection& connection);
    juce::Result finishLedgerTransaction (juce::Result result) const;
    juce::int64 countLedgerRows() const;
    void closeAllConnections();

    const bool constructionFlag = false;
    mutable std::shared_mutex connectionsLock;
    mutable ConnectionMap connections;
    std::unique_ptr<SqlMigrator> migrator;
    std::atomic<int> state{notOpen};
    juce::OwnedArray<SqlMigration> migrations;
    std::unique_ptr<SqlConnection> managementConnection;
    std::atomic<int> transactionSerial{1};
    std::atomic<bool> transactionOpen{false};
    std::atomic<int> waitingWriters{0};
    mutable std::atomic<juce::uint32> spaceFailures{0};
    juce::String path;

    /** Answers connection requests before open() and after destruction began: it has no
        handle, so everything run on it fails. */
    mutable std::unique_ptr<SqlConnection> unopenedConnection;
    /** The thread that holds the shared in-memory connection's transaction. */
    std::atomic<juce::Thread::ThreadID> inMemoryTransactionOwner{nullptr};

    JUCE_DECLARE_NON_COPYABLE (SqliteDB)
};
