// The server queue file: reading and removing the front of a large queue, and single
// autocommitted inserts as the core's writer makes them.
#include "PrivateBenchmarkHome.h"
#include "ServerQueue/CoreDiskQueueReader.h"
#include "ServerQueue/CoreServerQueueWriter.h"
#include "ServerQueue/ServerQueueFile.h"
#include "ServerQueue/ServerQueueTestSupport.h"
#include "ServerQueue/ServerQueueActionUpdateItem.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>

namespace
{
// Times both ends of the queue file. One benchmark fills a file directly through SQLite, then
// reads and removes its front entry with CoreDiskQueueReader; the other writes through
// CoreServerQueueWriter and times each enqueue itself. Both put their files in home, which main
// passes to runBenchmarksInPrivateHome before they run.
juce::File home;

/** A queue file with rows at level 8 (and a tenth as many at level 2), in one transaction. */
juce::File makeQueue (const juce::String& name, int rows)
{
    const auto file = home.getChildFile (name);
    file.deleteFile();
    sqlite3* db = nullptr;
    sqlite3_open (file.getFullPathName().toRawUTF8(), &db);
    sqlite3_exec (db, ServerQueueFile::schema, nullptr, nullptr, nullptr);
    sqlite3_exec (db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2 (db, "INSERT INTO priorityqueue (type, change, priority) VALUES (?, ?, ?)", -1, &insert,
                        nullptr);
    // Serialised once; every row stores this same text.
    const auto xml = ServerQueueActionUpdateItem (juce::Uuid(), "kick.wav", juce::Uuid()).serialize().toXmlString();
    // For 100,000 rows the loop makes 110,000 inserts. Every eleventh (i = 10, 21, ...) gets level
    // 2, which leaves exactly 100,000 at level 8.
    for (int i = 0; i < rows + rows / 10; ++i)
    {
        sqlite3_bind_int (insert, 1, 7);
        sqlite3_bind_text (insert, 2, xml.toRawUTF8(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int (insert, 3, i % 11 == 10 ? 2 : 8);
        sqlite3_step (insert);
        // A stepped statement must be reset before it can be bound and run again.
        sqlite3_reset (insert);
    }
    // Comes before the close, as sqlite3_close refuses a connection that still has open
    // statements.
    sqlite3_finalize (insert);
    sqlite3_exec (db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close (db);
    return file;
}

void frontAndPopFrontOfALargeQueue (benchmark::State& state)
{
    const auto file = makeQueue ("front.db", 100000);
    CoreDiskQueueReader reader;
    reader.open (file);
    for (auto _ : state)
    {
        auto entry = reader.front (8);
        if (! entry.has_value())
        {
            state.SkipWithError ("the queue ran dry");
            break;
        }
        // Removes the entry just read, so each iteration sees a new front and the queue shrinks by
        // one.
        reader.popFront (*entry);
    }
    state.counters["rowsLeft"] = reader.getSize (8);
}
// At most 20,000 removals: the queue stays above 80,000 rows throughout.
BENCHMARK (frontAndPopFrontOfALargeQueue)->Iterations (20000)->Unit (benchmark::kMicrosecond);

void autocommittedEnqueue (benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto file = home.getChildFile ("enqueue.db");
        file.deleteFile();
        svtest::CountingSyncControl sync;
        CoreServerQueueWriter writer (file, sync);
        std::vector<double> micros;
        micros.reserve (1000);
        for (int i = 0; i < 1000; ++i)
        {
            // The span includes building the action and its two random ids as well as the write.
            const auto start = std::chrono::steady_clock::now();
            writer.enqueue (new ServerQueueActionUpdateItem (juce::Uuid(), "kick.wav", juce::Uuid()));
            micros.push_back (
                std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count());
        }
        std::sort (micros.begin(), micros.end());
        // After sorting 1,000 times, these are the entries at index 500 and, below, 990.
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[micros.size() * 99 / 100];
    }
}
// One iteration suffices, as it makes 1,000 inserts and the percentiles come from those.
BENCHMARK (autocommittedEnqueue)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-server-queue-bench", home);
}
