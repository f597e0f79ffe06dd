#pragma once

#include "Databases/LocalSampleDatabase.h"

/** The one-off removal of old factory content (items flagged ROFC) from the user library,
    with their tag and attribute assignments; folders directly below the root stay.

    The user library starts it on this thread ("sv delete rofc") when it opens, unless the
    marker file says it has run for this user. The marker is written only once the purge has
    been committed, so a purge that fails anywhere is rolled back whole and runs again at the
    next opening. The database owns the thread; destroying it waits for a running purge. */
class LocalSampleDatabase::DeleteOldFactoryContent : public juce::Thread
{
public:
    /** Does not start the thread. */
    explicit DeleteOldFactoryContent (SqliteDB& database);
    ~DeleteOldFactoryContent() override;

    void run() override;

    /** "sv5_del_rofc_done" in the per-user folder of the signed-in account (created when
        missing); its presence alone marks the purge as done. */
    static juce::File getFlagFile();

private:
    [[nodiscard]] bool deleteOldFactoryContent();

    SqliteDB& database;

    JUCE_DECLARE_NON_COPYABLE (DeleteOldFactoryContent)
};
