#pragma once

#include <juce_core/juce_core.h>

struct sqlite3;
struct sqlite3_stmt;

/** What the queue's writer and reader share about server_queue.db: how a connection is
    opened (no pragma, 5,000 ms busy timeout, as every program sharing the file expects) and
    a statement that is finalized when it goes out of scope. */
namespace ServerQueueFile
{
constexpr int busyTimeoutMs = 5000;

/** The schema statement, run by the writer on every open. */
extern const char* const schema;

/** A read-write connection, creating the file only when asked; null with the reason in
    error on failure (no half-open handle is left). */
sqlite3* open (const juce::File& file, bool create, juce::String& error);

juce::String lastError (sqlite3* connection);

class Statement
{
public:
    Statement (sqlite3* connection, const char* sql);
    ~Statement();

    bool isValid() const noexcept { return statement != nullptr; }
    sqlite3_stmt* get() const noexcept { return statement; }

private:
    sqlite3_stmt* statement = nullptr;

    JUCE_DECLARE_NON_COPYABLE (Statement)
};
} // namespace ServerQueueFile
