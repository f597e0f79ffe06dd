#pragma once

#include <juce_core/juce_core.h>

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace svtest
{
/** Makes commits fail, the way a COMMIT that SQLite refuses does, on every connection
    opened while it lives to a database file of the given name: through SQLite's own commit
    hook, installed by an automatic extension. Nothing fails until failCommits(). One object
    at a time; build it before the database it aims at, and let it go after. */
class ScopedCommitFailure
{
public:
    explicit ScopedCommitFailure (juce::String databaseFileName) : fileName (std::move (databaseFileName))
    {
        {
            const std::lock_guard<std::mutex> guard (lock());
            current() = this;
        }
        sqlite3_auto_extension (reinterpret_cast<void (*)()> (&ScopedCommitFailure::onOpen));
    }

    ~ScopedCommitFailure()
    {
        sqlite3_cancel_auto_extension (reinterpret_cast<void (*)()> (&ScopedCommitFailure::onOpen));
        const std::lock_guard<std::mutex> guard (lock());
        current() = nullptr;
    }

    /** From now on the first commitsToPass commits go through and every later one fails. */
    void failCommits (int commitsToPass = 0)
    {
        passing = commitsToPass;
        failing = true;
    }

    void allowCommits() { failing = false; }

    /** Commits refused so far. */
    int getNumFailed() const noexcept { return failed; }

private:
    static std::mutex& lock()
    {
        static std::mutex mutex;
        return mutex;
    }

    static ScopedCommitFailure*& current()
    {
        static ScopedCommitFailure* instance = nullptr;
        return instance;
    }

    static int onOpen (sqlite3* db, char**, const sqlite3_api_routines*)
    {
        const std::lock_guard<std::mutex> guard (lock());
        const auto* self = current();
        const auto* path = sqlite3_db_filename (db, "main");
        if (self != nullptr && path != nullptr && juce::File (juce::String::fromUTF8 (path)).getFileName() == self->fileName)
            sqlite3_commit_hook (db, &ScopedCommitFailure::onCommit, nullptr);
        return SQLITE_OK;
    }

    /** Non-zero turns the COMMIT into a rollback. */
    static int onCommit (void*)
    {
        const std::lock_guard<std::mutex> guard (lock());
        auto* self = current();
        if (self == nullptr || ! self->failing)
            return 0;
        if (self->passing > 0)
        {
            --self->passing;
            return 0;
        }
        ++self->failed;
        return 1;
    }

    const juce::String fileName;
    std::atomic<bool> failing{false};
    std::atomic<int> passing{0}, failed{0};
};
} // namespace svtest
