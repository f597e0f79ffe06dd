#include "SqlBackgroundCheckpoints.h"

#include "SqlConnection.h"
#include "SqliteDB.h"

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
/** Passive: copies what no reader still needs and waits for no lock. A busy answer (another
    checkpoint runs) leaves the pages to the next copy; any other failure is the database's to
    count (a full disk among them). Returns the number of the log's pages now in the file (0
    when none, or when the connection has no log open). */
int copyLogPassively (const SqliteDB& database, sqlite3* connection)
{
    int copiedPages = 0;
    const int rc = sqlite3_wal_checkpoint_v2 (connection, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, &copiedPages);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY)
        database.noteWriteFailed (rc, connection);
    return juce::jmax (0, copiedPages);
}
} // namespace

struct SqlBackgroundCheckpoints::Copier
{
    /** The log's length, in multiples of the limit, at which the writer catches up itself. */
    static constexpr int catchUpFactor = 4;

    Copier (SqliteDB& db, sqlite3* writerHandle, int limitPages)
        : database (db), writer (writerHandle), limit (limitPages)
    {
    }

    ~Copier()
    {
        // The writer's hook goes first, so that nothing signals a thread that has ended.
        sqlite3_wal_autocheckpoint (writer, limit);
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
            pending = true;
        }
        wake.notify_one();
        if (copying.joinable())
            copying.join();
        if (connection != nullptr)
            sqlite3_close_v2 (connection);
    }

    bool start()
    {
        // A connection of its own: the writer's connection is the writer's alone, and the
        // management connection may be busy with other management work.
        // A new connection opens the log only at its first read: until then a checkpoint on
        // it finds no log and copies nothing, yet reports success.
        if (sqlite3_open_v2 (database.getPath().toRawUTF8(), &connection,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
            sqlite3_exec (connection, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK)
        {
            sqlite3_close_v2 (connection);
            connection = nullptr;
            return false;
        }
        copying = std::thread ([this] { run(); });
        // Replaces SQLite's own hook on the writer, which would otherwise copy at its commits.
        sqlite3_wal_hook (writer, &Copier::walCommitted, this);
        return true;
    }

    /** Called on the writer after each commit, with its lock already given up, with the log's
        length in pages. */
    static int walCommitted (void* context, sqlite3* handle, const char*, int pagesInLog)
    {
        auto& self = *static_cast<Copier*> (context);
        if (pagesInLog >= self.limit * catchUpFactor)
        {
            // The copier lags one commit behind, and a log is started afresh only by a writer
            // that finds it copied whole. So at this length the writer waits for the copier
            // and copies the rest itself; its next transaction then starts the log afresh.
            std::unique_lock<std::mutex> lock (self.mutex);
            self.idle.wait (lock, [&self] { return ! self.pending && ! self.busy; });
            copyLogPassively (self.database, handle);
            return SQLITE_OK;
        }
        if (pagesInLog >= self.limit)
        {
            {
                const std::lock_guard<std::mutex> lock (self.mutex);
                self.pending = true;
            }
            self.wake.notify_one();
        }
        return SQLITE_OK;
    }

    void run()
    {
        for (;;)
        {
            bool last;
            {
                std::unique_lock<std::mutex> lock (mutex);
                wake.wait (lock, [this] { return pending; });
                pending = false;
                busy = true;
                last = stopping;
            }
            // Never waits for the writer's lock, so the writer goes on meanwhile.
            if (copyLogPassively (database, connection) > 0)
                runs.fetch_add (1);
            {
                const std::lock_guard<std::mutex> lock (mutex);
                busy = false;
            }
            idle.notify_all();
            if (last)
                return;
        }
    }

    SqliteDB& database;
    sqlite3* const writer;
    const int limit;
    sqlite3* connection = nullptr;
    std::thread copying;
    std::mutex mutex;
    std::condition_variable wake, idle;
    bool pending = false, busy = false;
    bool stopping = false;
    std::atomic<int> runs{0};
};

SqlBackgroundCheckpoints::SqlBackgroundCheckpoints (SqliteDB& database)
{
    if (database.getState() != SqliteDB::openFile)
        return;
    auto* writer = database.getConnection()->getHandle();
    if (writer == nullptr)
        return;

    // The limit this connection has now; 0 when its automatic checkpoints are off.
    int limit = 0;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2 (writer, "PRAGMA wal_autocheckpoint", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step (statement) == SQLITE_ROW)
        limit = sqlite3_column_int (statement, 0);
    sqlite3_finalize (statement);
    if (limit <= 0)
        return;

    auto made = std::make_unique<Copier> (database, writer, limit);
    if (made->start())
        copier = std::move (made);
    else
        made.reset(); // its destructor puts the writer's own limit back
}

SqlBackgroundCheckpoints::~SqlBackgroundCheckpoints() = default;

bool SqlBackgroundCheckpoints::isActive() const noexcept
{
    return copier != nullptr;
}

int SqlBackgroundCheckpoints::getCheckpointsRun() const noexcept
{
    return copier != nullptr ? copier->runs.load() : 0;
}
