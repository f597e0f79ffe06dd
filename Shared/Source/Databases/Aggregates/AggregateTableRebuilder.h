#pragma once

#include "Databases/LocalSampleDatabase.h"

#include <juce_core/juce_core.h>

#include <functional>

/** Runs LocalSampleDatabase::rebuildAggregateTables on a thread of its own
    ("AggregateTableRebuilder") and, given a tag manager and a callback, hands the callback a
    report of what the rebuild corrected, on the message thread. Owned by its database, which
    keeps at most one; destroying it stops the thread (the rebuild stops between folders). */
class LocalSampleDatabase::AggregateTableRebuilder : public juce::Thread
{
public:
    AggregateTableRebuilder (LocalSampleDatabase& database, svsdk::TagManager* tagManager,
                             std::function<void (juce::String)> onComplete);
    ~AggregateTableRebuilder() override;

    void run() override;

private:
    LocalSampleDatabase& database;
    svsdk::TagManager* const tagManager;
    const std::function<void (juce::String)> onComplete;

    JUCE_DECLARE_NON_COPYABLE (AggregateTableRebuilder)
};
