#include "VectorSearchSuite.h"

#include "VectorRecall.h"

#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedConnectionManager.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqliteDB.h"
#include "Files/SvContainedDelete.h"
#include "Files/SvPrivateFile.h"
#include "Logging/CoreLogger.h"
#include "Vectors/VectorSearch.h"

namespace
{
const juce::String workFolderName{"VectorSearchSuite"};

/** Empties the work folder in the system's temporary folder and makes it again, private: the
    temporary folder may be shared by every user, so an old folder or a link planted at its
    name is removed (never followed) and the new one must be a folder of ours with mode 0700.
    The folder, or nothing and the reason. */
juce::String makeWorkFolder (juce::File& folder)
{
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    folder = temporary.getChildFile (workFolderName);
    if (const auto removed = Sv::deleteTreeInFolder (temporary, workFolderName); removed.failed())
        return "could not empty the work folder: " + removed.getErrorMessage();
    [[maybe_unused]] const auto created = Sv::createPrivateFolder (folder);
    if (const auto checked = Sv::checkPrivateFolder (folder, false); checked.failed())
        return checked.getErrorMessage();
    return {};
}

/** The source and whichever of its "-wal" and "-shm" exist, copied into the folder as
    "local.db" with the same suffix, each copy private before anything opens it. */
juce::String copyLibrary (const juce::File& source, const juce::File& folder)
{
    for (const juce::String suffix : {"", "-wal", "-shm"})
    {
        const auto from = source.getSiblingFile (source.getFileName() + suffix);
        if (suffix.isNotEmpty() && ! from.existsAsFile())
            continue;
        const auto to = folder.getChildFile ("local.db" + suffix);
        if (! from.copyFileTo (to) || Sv::makeFilePrivate (to).failed())
            return "could not copy " + from.getFullPathName();
    }
    return {};
}

std::optional<int> serverEngineRow (SqliteDB& database)
{
    SqlScopedStatement select (database, "SELECT engine FROM VectorEngines WHERE name=? AND version=?");
    select->bind (1, VectorsTable::serverZezevaru.name);
    select->bind (2, VectorsTable::serverZezevaru.version);
    if (select->step() && ! select->isDone())
        return select->getColumnInt (0);
    return std::nullopt;
}

juce::String measureCopy (const juce::File& copy, VectorFeature feature, const juce::String& featureText)
{
    SqliteDB database (false);
    if (const auto opened =
            database.open (copy, LocalSampleDatabase::getExpectedDbVersion().major, SqliteDB::defaultMessage);
        opened.failed())
        return "could not open the copy: " + opened.getErrorMessage();
    // The step's thread gets a connection of its own; it goes when the measurement ends.
    const SqlScopedConnectionManager connection (database, false);

    VectorsTable vectors (database);
    const auto engine = serverEngineRow (database);
    if (! engine)
        return "no server engine row in this database";
    const auto set = vectors.activeCentroidSet (*engine, feature);
    if (! set)
        return "no active " + featureText + " set in this database";
    const auto loaded = vectors.loadCentroidSet (*set);
    if (! loaded)
        return "the active set could not be loaded";

    const auto dimension = feature == VectorFeature::harmony ? VectorsTable::serverZezevaru.harmonyDimension
                                                             : VectorsTable::serverZezevaru.rhythmDimension;
    const auto rows = VectorRecall::readMeasuredRows (database, *engine, feature, dimension);
    if (rows.rowids.size() < 100)
        return "only " + juce::String ((juce::int64) rows.rowids.size()) + " " + featureText +
               " rows; not enough to measure";

    VectorSearch search (vectors, database);
    const auto measured = VectorRecall::measure (search, *engine, feature, rows, loaded->k);
    if (measured.error.isNotEmpty())
        return measured.error;
    SV_CORE_LOG (info, "VectorSearchSuite real library, " + featureText + ": " + measured.describe());
    if (measured.recall() < 0.8)
        return "recall@10 " + juce::String (measured.recall(), 3) + " is below the 0.8 sanity bound";
    return {};
}
} // namespace

juce::String VectorSearchSuite::recallOnRealLibrary (VectorFeature feature)
{
    const auto path = juce::SystemStats::getEnvironmentVariable ("SV_VECTOR_TEST_DB", {});
    if (path.isEmpty())
    {
        SV_CORE_LOG (info, "VectorSearchSuite: SV_VECTOR_TEST_DB not set, real-library step skipped");
        return {};
    }
    const auto source = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    if (! source.existsAsFile())
        return "SV_VECTOR_TEST_DB does not exist: " + path;

    juce::File folder;
    if (auto failed = makeWorkFolder (folder); failed.isNotEmpty())
        return failed;
    if (auto failed = copyLibrary (source, folder); failed.isNotEmpty())
        return failed;
    return measureCopy (folder.getChildFile ("local.db"), feature,
                        feature == VectorFeature::harmony ? "harmony" : "rhythm");
}
