/*
 * Does one aggregate rebuild on a background thread: it snapshots the tables, rebuilds them,
 * snapshots again and posts the formatted difference to the message thread. Without both a tag
 * manager and a callback, only the rebuild runs.
 */
#include "Databases/Aggregates/AggregateTableRebuilder.h"

#include "Process/SvThreadStop.h"

#include <juce_events/juce_events.h>

LocalSampleDatabase::AggregateTableRebuilder::AggregateTableRebuilder (LocalSampleDatabase& db, svsdk::TagManager* tags,
                                                                       std::function<void (juce::String)> callback)
    : juce::Thread ("AggregateTableRebuilder"), database (db), tagManager (tags), onComplete (std::move (callback))
{
}

LocalSampleDatabase::AggregateTableRebuilder::~AggregateTableRebuilder()
{
    Sv::stopThreadAndExitOnFailure (*this);
}

void LocalSampleDatabase::AggregateTableRebuilder::run()
{
    const bool reporting = tagManager != nullptr && onComplete != nullptr;
    AggregateSnapshot before;
    if (reporting)
        before = database.snapshotAggregateTables();

    [[maybe_unused]] const bool completed = database.rebuildAggregateTables();

    if (reporting)
    {
        const auto report = database.formatAggregateDiffReport (
            diffSnapshots (before, database.snapshotAggregateTables()), *tagManager);
        // Callback and report are captured by value, since this object may be gone when the
        // message runs.
        juce::MessageManager::callAsync ([callback = onComplete, report] { callback (report); });
    }

    // Comes last, because the queries above use this thread's connection.
    database.getDatabase().retireConnection (juce::Thread::getCurrentThreadId());
}
