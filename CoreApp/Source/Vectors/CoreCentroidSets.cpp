/*
 * Loads centroid set files from a folder into the library's vector store. Each file is read first,
 * then installed and committed in its own transaction, and ends up in one of three counters:
 * installed, already present or unreadable. The counters feed the summary log line, and the first
 * of them is the return value.
 */
#include "CoreCentroidSets.h"

#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Logging/CoreLogger.h"
#include "Vectors/CentroidSetFile.h"
#include "Vectors/VectorsTable.h"

int CoreCentroidSets::installShipped (LocalSampleDatabase& database, const juce::File& folder)
{
    const auto files = folder.findChildFiles (juce::File::findFiles, false, "*.svvc", juce::File::FollowSymlinks::yes);
    int installed = 0, alreadyPresent = 0, unreadable = 0;
    auto* vectors = database.getVectorsTable();

    for (const auto& file : files)
    {
        const auto set = CentroidSetFile::read (file);
        // Without a vectors table every file lands here and counts as unreadable, so the function
        // returns 0.
        if (! set.has_value() || vectors == nullptr)
        {
            SV_CORE_LOG (warn, "CoreCentroidSets: could not read " + file.getFileName());
            ++unreadable;
            continue;
        }

        // Made inside the loop, so a rollback undoes this file's rows and leaves sets committed
        // earlier in place.
        SqlScopedTransaction transaction (database.getDatabase());
        const auto answer = vectors->installCentroidSet (*set);
        // A set that could not be written counts with the files that could not be used.
        if (answer.centroidSet == 0 || (transaction.hasBegun() && ! transaction.commit()))
        {
            transaction.rollback();
            SV_CORE_LOG (warn, "CoreCentroidSets: could not install " + file.getFileName());
            ++unreadable;
            continue;
        }
        // The conditional selects the counter itself, so exactly one of the two goes up.
        ++(answer.inserted ? installed : alreadyPresent);
    }

    SV_CORE_LOG (info, "CoreCentroidSets: " + juce::String (files.size()) + " files in " + folder.getFileName() + ", " +
                           juce::String (installed) + " installed, " + juce::String (alreadyPresent) +
                           " already present, " + juce::String (unreadable) + " unreadable");
    return installed;
}
