#pragma once

#include "ServerQueue/SyncProcessorControl.h"

#include <sqlite3.h>

#include <atomic>
#include <string>
#include <vector>

namespace svtest
{
/** Counts wake-ups and answers a set sign-in state and status; everything else does nothing. */
class CountingSyncControl : public SyncProcessorControl
{
public:
    explicit CountingSyncControl (AuthState state = AuthState::loggedOut) : lastAuthState (state) {}

    void wakeUp() override { ++wakeUps; }
    void triggerSync() override {}
    void noteAppActive() override {}
    void triggerFullResync (bool) override {}
    void triggerPidResync() override {}
    void triggerPidResyncForMissingProducts (int) override {}
    void triggerCollectionsResync() override {}
    NotificationBus::Payload::SyncStatus getStatusSnapshot() const override { return status; }
    AuthState getLastAuthState() const override { return lastAuthState; }

    std::atomic<int> wakeUps{0};
    AuthState lastAuthState;
    NotificationBus::Payload::SyncStatus status;
};

/** A second connection to a queue file, as the user-interface application or the sqlite3
    tool would open it. */
class QueueFileConnection
{
public:
    explicit QueueFileConnection (const juce::File& file)
    {
        sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    }
    ~QueueFileConnection() { sqlite3_close (db); }

    bool exec (const std::string& sql)
    {
        return sqlite3_exec (db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

    /** Every row of the query, its columns joined with "|", as the sqlite3 tool prints them. */
    std::vector<std::string> rows (const std::string& sql)
    {
        std::vector<std::string> result;
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2 (db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
            return result;
        while (sqlite3_step (statement) == SQLITE_ROW)
        {
            std::string row;
            for (int column = 0; column < sqlite3_column_count (statement); ++column)
            {
                if (column > 0)
                    row += "|";
                if (const auto* text = sqlite3_column_text (statement, column))
                    row += reinterpret_cast<const char*> (text);
            }
            result.push_back (row);
        }
        sqlite3_finalize (statement);
        return result;
    }

    /** Inserts a row as another program of the product would. */
    bool insert (int type, const std::string& change, int priority)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2 (db, "INSERT INTO priorityqueue (type, change, priority) VALUES (?, ?, ?)", -1,
                                &statement, nullptr) != SQLITE_OK)
            return false;
        sqlite3_bind_int (statement, 1, type);
        sqlite3_bind_text (statement, 2, change.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int (statement, 3, priority);
        const bool done = sqlite3_step (statement) == SQLITE_DONE;
        sqlite3_finalize (statement);
        return done;
    }

private:
    sqlite3* db = nullptr;
};
} // namespace svtest
