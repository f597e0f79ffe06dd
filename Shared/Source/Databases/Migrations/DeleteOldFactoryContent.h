#pragma once

#include "Databases/LocalSampleDatabase.h"

/** The one-off removal of old factory content (items flagged ROFC) from the user library,
    with their tag and attribute assignments; folders directly below the root stay.

    The user library starts it on this thread ("sv delete rofc") when it opens, unless the
    marker file says it has run for this user. The deletions bypass the folder aggregates, so a
    purge that removed anything ends by rebuilding them, once the library is ready. The marker
    is written only once the purge has been committed and that rebuild has finished, so a purge
    that fails anywhere is rolled back whole and runs again at the next opening. The database
    owns the thread; destroying it stops a rebuild and waits for a running purge. */
class LocalSampleDatabase::DeleteOldFactoryContent : public juce::Thread
{
public:
    /** Does not start the thread. */
    explicit DeleteOldFactoryContent (LocalSampleDatabase& owner);
    ~DeleteOldFactoryContent() override;

    void run() override;

    /** "sv5_del_rofc_done" in the per-user folder of the signed-in account (created when
        missing); its presence alone marks the purge as done. */
    static juce::File getFlagFile();

private:
    /** Whether every step succeeded; deleted counts the items removed. */
    [[nodiscard]] bool deleteOldFactoryContent (size_t& deleted);
    /** Waits for the library to be ready, then rebuilds its aggregates; false when the thread
        was asked to exit first. */
    bool rebuildAggregatesWhenReady();

    LocalSampleDatabase& owner;
    SqliteDB& database;

    JUCE_DECLARE_NON_COPYABLE (DeleteOldFactoryContent)
};
