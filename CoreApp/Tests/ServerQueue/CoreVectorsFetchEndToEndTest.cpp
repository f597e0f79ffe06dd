// The server vectors reach the library of a running core: scripts/run-core with a copy of the
// development cloud's fixture whose items have vector states, a sync asked through the core
// local API, and the rows the vector store and the cluster index then hold in local.db.
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Items/Item.h"
#include "Network/RawHttpClient.h"
#include "ServerQueue/ServerQueueTestSupport.h"
#include "SharedTestEnvironment.h"
#include "Processes/ChildProcessRunner.h"
#include "Support/RunCoreScript.h"

#include <gtest/gtest.h>

#include "CentroidSetTestSupport.h"
#include "Vectors/VectorClusterIndex.h"

#include <csignal>
#include <memory>
#include <random>
#include <set>

using namespace svtest;

namespace
{
/** The fixture folder copied, with each named item's vector elements added. */
juce::File fixtureWithVectorStates (const juce::File& folder, const std::map<juce::String, juce::String>& elements)
{
    const juce::File source (SV_DEVCLOUD_FIXTURE);
    EXPECT_TRUE (source.copyDirectoryTo (folder));
    const auto items = folder.getChildFile ("items.xml");
    auto text = items.loadFileAsString();
    for (const auto& [uuid, added] : elements)
    {
        const auto start = text.indexOf ("<uuid>" + uuid + "</uuid>");
        EXPECT_GE (start, 0) << uuid;
        const auto end = text.indexOf (start, "</item>");
        text = text.substring (0, end) + added + text.substring (end);
    }
    EXPECT_TRUE (items.replaceWithText (text));
    return folder;
}

juce::String attribute (const juce::String& xml, const juce::String& name)
{
    return xml.fromFirstOccurrenceOf (name + "=\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
}

/** A file record of the fixture under the library's root, as the sync writes it. */
svsdk::Item fixtureFile (const juce::String& uuid, const juce::String& name)
{
    svsdk::Item record;
    record.uuid = juce::Uuid (uuid);
    record.parentUuid = LocalSampleDatabase::rootDirUuid;
    record.name = name;
    return record;
}

/** Expects every ok row of the feature to be assigned under the set, with the cluster and shift
    the index computes for its stored vector, and every packed cluster to hold exactly its
    assigned rows, none dirty. */
void expectIndexed (LocalSampleDatabase& library, VectorFeature feature, int set)
{
    auto& vectors = *library.getVectorsTable();
    auto& index = *library.getVectorClusterIndex();
    auto& sql = library.getDatabase();
    const int engine = vectors.engineId (VectorsTable::serverZezevaru);
    EXPECT_EQ (vectors.countRowsNeedingAssignment (engine, feature, set), 0) << toString (feature);

    std::map<int, std::vector<juce::int64>> assigned;
    SqlScopedStatement rows (sql, "SELECT itemrowid FROM Vectors WHERE feature=? AND engine=? AND status=1 AND data "
                                  "IS NOT NULL ORDER BY itemrowid");
    rows->bind (1, (int) feature);
    rows->bind (2, engine);
    int okRows = 0;
    while (rows->step() && ! rows->isDone())
    {
        ++okRows;
        const auto rowId = rows->getColumnInt64 (0);
        const auto found = index.nearestInSet (set, feature, *vectors.readOkVector (rowId, engine, feature));
        ASSERT_TRUE (found.found) << rowId;
        EXPECT_EQ (vectors.clusterShifts (engine, feature, set, found.cluster).count (rowId), 1u)
            << toString (feature) << " row " << rowId << " in cluster " << found.cluster;
        assigned[found.cluster].push_back (rowId);
    }
    EXPECT_GT (okRows, 1) << toString (feature);
    EXPECT_EQ (vectors.clusterRowids (engine, feature, set), assigned) << toString (feature);
    SqlScopedStatement dirty (sql, "SELECT count(*) FROM VectorClusters WHERE dirty = 1 OR count <> length(rowids) / 8");
    EXPECT_TRUE (dirty->step() && dirty->getColumnInt (0) == 0);
}
/** Starts the core through scripts/run-core with the extra environment and waits for the
    endpoints it publishes. */
void startCore (SharedTestEnvironment& environment, const juce::StringArray& extraEnvironment,
                std::unique_ptr<ChildProcessRunner>& script, CoreEndpoints& endpoints)
{
    script = std::make_unique<ChildProcessRunner> (runCoreCommand (environment, extraEnvironment));
    ASSERT_TRUE (script->isStarted());
    endpoints = waitForEndpoints (environment, 30000);
    ASSERT_TRUE (endpoints.valid) << script->getLines().joinIntoString ("\n");
}

/** The core's sync status document, through the core local API. */
juce::String syncStatusOf (const CoreEndpoints& endpoints)
{
    return sendHttp (endpoints.apiPort, "GET", "/api/v1/sync/status", {bearer (endpoints.apiToken)}).body;
}
} // namespace

TEST (CoreVectorsFetchEndToEndTest, theSyncThreadStoresTheServersVectorsAndAsksForNothingTwice)
{
    const juce::String kick = "0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01";
    const juce::String snare = "0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e02";
    const juce::String bass = "0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e03";
    const juce::String bothOk = "<harmony_vector>ok</harmony_vector><rhythm_vector>ok</rhythm_vector>";

    SharedTestEnvironment environment;
    const auto fixture =
        fixtureWithVectorStates (environment.getTemporaryFolder().getChildFile ("fixture"),
                                 {{kick, bothOk}, {snare, bothOk}, {bass, "<rhythm_vector>not_found</rhythm_vector>"}});
    std::unique_ptr<ChildProcessRunner> script;
    CoreEndpoints endpoints;
    ASSERT_NO_FATAL_FAILURE (
        startCore (environment, {"SV_DEVCLOUD_FIXTURE=" + fixture.getFullPathName()}, script, endpoints));

    const auto syncStatus = [&] { return syncStatusOf (endpoints); };
    const auto trigger = [&]
    { return sendHttp (endpoints.apiPort, "POST", "/api/v1/sync/trigger", {bearer (endpoints.apiToken)}).status; };
    // The core rotates core.log into core_working.log (which the log uploader then sends and
    // removes), so the fetch lines are read from both and told apart by their own time stamps.
    const auto logs = environment.getFilesFolder().getChildFile ("logs/core");
    const auto coreLog = logs.getChildFile ("core.log");
    const auto fetchLines = [&]
    {
        std::set<juce::String> found;
        for (const auto* name : {"core_working.log", "core.log"})
            for (const auto& line : juce::StringArray::fromLines (logs.getChildFile (name).loadFileAsString()))
                if (line.contains ("CoreVectorsFetch:"))
                    found.insert (line);
        return found;
    };

    ASSERT_TRUE (waitUntil ([&] { return syncStatus().contains ("<SyncStatus"); }, 30000)) << syncStatus();
    EXPECT_EQ (trigger(), 200);
    ASSERT_TRUE (waitUntil ([&] { return syncStatus().contains ("completedFirstSync=\"1\""); }, 60000)) << syncStatus();
    ASSERT_TRUE (waitUntil ([&] { return ! fetchLines().empty(); }, 30000)) << coreLog.loadFileAsString();

    QueueFileConnection library (environment.getFilesFolder().getChildFile ("devstemvault.test/local/local.db"));
    const auto rowsOf = [&] (const juce::String& uuid)
    {
        return library.rows (("SELECT v.feature, v.source, v.status, ifnull(length(v.data), 'NULL') FROM Vectors v "
                              "JOIN CLOUDITEMS c ON c.rowid = v.itemrowid WHERE hex(c.itemuuid) = '" +
                              uuid.removeCharacters ("-").toUpperCase() + "' ORDER BY v.feature")
                                 .toStdString());
    };
    const std::vector<std::string> ok{"1|1|1|768", "2|1|1|1408"};
    EXPECT_EQ (rowsOf (kick), ok);
    EXPECT_EQ (rowsOf (snare), ok);
    EXPECT_EQ (rowsOf (bass), (std::vector<std::string>{"1|1|2|NULL", "2|1|3|NULL"}));
    EXPECT_EQ (library.rows ("SELECT count(*) FROM Vectors WHERE status = 1"), std::vector<std::string>{"4"});
    EXPECT_EQ (library.rows ("SELECT count(*) FROM Vectors WHERE status <> 1 AND data IS NOT NULL"),
               std::vector<std::string>{"0"});
    EXPECT_EQ (library.rows ("SELECT count(*) FROM Vectors v JOIN CLOUDITEMS c ON c.rowid = v.itemrowid AND "
                             "c.itemuuid = v.itemuuid"),
               library.rows ("SELECT count(*) FROM Vectors"))
        << "every row names its item";

    // Pending rows are not asked again within a day: the next sync sends no request.
    const auto firstTimestamp = attribute (syncStatus(), "timestamp");
    const auto linesAfterFirst = fetchLines();
    juce::Thread::sleep (1100);
    EXPECT_EQ (trigger(), 200);
    ASSERT_TRUE (waitUntil ([&] { return attribute (syncStatus(), "timestamp") != firstTimestamp; }, 60000))
        << syncStatus();
    for (const auto& line : fetchLines())
        EXPECT_EQ (linesAfterFirst.count (line), 1u) << "a fetch after the first sync: " << line;

    ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
    EXPECT_EQ (script->waitForExit (20000), 0) << script->getLines().joinIntoString ("\n");
}

TEST (CoreVectorsFetchEndToEndTest, fetchedVectorsReplaceLocalOnesAndAreAssignedAndPackedUnderTheActiveSets)
{
    const juce::String kick = "0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01";
    const juce::String snare = "0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e02";
    const juce::String bothOk = "<harmony_vector>ok</harmony_vector><rhythm_vector>ok</rhythm_vector>";

    SharedTestEnvironment environment;
    const auto fixture = fixtureWithVectorStates (environment.getTemporaryFolder().getChildFile ("fixture"),
                                                  {{kick, bothOk}, {snare, bothOk}});
    const auto libraryFile = environment.getFilesFolder().getChildFile ("devstemvault.test/local/local.db");

    // Before the core starts: the kick with a local harmony vector and the snare with a local
    // rhythm vector (each lacks the other feature, so the fetch asks for both), a k 4 set of
    // each feature installed, and those two rows assigned and packed, so both sets are active.
    std::map<VectorFeature, int> sets;
    {
        std::unique_ptr<LocalSampleDatabase> library;
        ASSERT_TRUE (LocalSampleDatabase::create (library, libraryFile, true).wasOk());
        auto& sql = library->getDatabase();
        auto& vectors = *library->getVectorsTable();
        auto& index = *library->getVectorClusterIndex();
        int updated = 0;
        bool pinned = false;
        ASSERT_TRUE (library->updateCloudItemsFromServer ({fixtureFile (kick, "Kick 01.wav"), fixtureFile (snare, "Snare 01.wav")},
                                                          updated, pinned));
        std::mt19937 random (72);
        SqlScopedTransaction transaction (sql);
        const int engine = vectors.engineId (VectorsTable::serverZezevaru);
        for (const auto& [uuid, feature] : {std::pair{kick, VectorFeature::harmony}, std::pair{snare, VectorFeature::rhythm}})
        {
            const auto set = randomCentroidSet (feature, 4, feature == VectorFeature::harmony ? 1u : 2u);
            sets[feature] = vectors.installCentroidSet (set).centroidSet;
            ASSERT_GT (sets[feature], 0);

            const auto rowId = CloudItem (library.get(), juce::Uuid (uuid)).getRowId();
            const auto written = vectors.writeLocalVectors (rowId, juce::Uuid (uuid), engine, "local",
                                                            {{feature, randomVector ((size_t) set.dimension(), random)}});
            ASSERT_EQ (written.size(), 1u);
            const auto found = index.nearestInSet (sets[feature], feature, written[0].floats);
            vectors.setAssignment (rowId, feature, engine, sets[feature], found.cluster, found.shift, true);
        }
        EXPECT_EQ (index.rebuildDirtyClusters(), 2);
        for (const auto& [feature, set] : sets)
            ASSERT_EQ (vectors.activeCentroidSet (engine, feature), set);
    }

    std::unique_ptr<ChildProcessRunner> script;
    CoreEndpoints endpoints;
    ASSERT_NO_FATAL_FAILURE (
        startCore (environment, {"SV_DEVCLOUD_FIXTURE=" + fixture.getFullPathName()}, script, endpoints));
    const auto syncStatus = [&] { return syncStatusOf (endpoints); };
    ASSERT_TRUE (waitUntil ([&] { return syncStatus().contains ("<SyncStatus"); }, 30000)) << syncStatus();
    EXPECT_EQ (sendHttp (endpoints.apiPort, "POST", "/api/v1/sync/trigger", {bearer (endpoints.apiToken)}).status, 200);
    ASSERT_TRUE (waitUntil ([&] { return syncStatus().contains ("completedFirstSync=\"1\""); }, 60000)) << syncStatus();

    QueueFileConnection raw (libraryFile);
    const auto serverRows = [&]
    {
        return raw.rows ("SELECT count(*) FROM Vectors WHERE status = 1 AND source = 1 AND itemuuid IN (x'" +
                         kick.removeCharacters ("-").toStdString() + "', x'" + snare.removeCharacters ("-").toStdString() + "')");
    };
    // The fetch runs after the library pages of the sync; it may end just after the status says so.
    ASSERT_TRUE (waitUntil ([&] { return serverRows() == std::vector<std::string>{"4"}; }, 30000)) << serverRows()[0];
    ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
    EXPECT_EQ (script->waitForExit (20000), 0) << script->getLines().joinIntoString ("\n");

    EXPECT_EQ (raw.rows ("SELECT count(*) FROM Vectors WHERE source = 2"), std::vector<std::string>{"0"})
        << "the local vectors were replaced by the server's";
    std::unique_ptr<LocalSampleDatabase> library;
    ASSERT_TRUE (LocalSampleDatabase::create (library, libraryFile, true).wasOk());
    for (const auto& [feature, set] : sets)
        expectIndexed (*library, feature, set);
}

TEST (CoreVectorsFetchEndToEndTest, theSyncThreadInstallsTheShippedCentroidSetsOnceAndFindsThemOnTheNextStart)
{
    SharedTestEnvironment environment;
    const auto libraryFile = environment.getFilesFolder().getChildFile ("devstemvault.test/local/local.db");
    const auto logs = environment.getFilesFolder().getChildFile ("logs/core");
    // core.log is rotated into core_working.log, which the log uploader sends and removes: the
    // lines are gathered from both while the core runs.
    std::set<juce::String> seen;
    const auto summaries = [&]
    {
        for (const auto* name : {"core_working.log", "core.log"})
            for (const auto& line : juce::StringArray::fromLines (logs.getChildFile (name).loadFileAsString()))
                if (line.contains ("CoreCentroidSets: "))
                    seen.insert (line.fromFirstOccurrenceOf ("CoreCentroidSets: ", true, false)
                                     .upToFirstOccurrenceOf (";;", false, false));
        return seen;
    };

    for (const auto* expected : {"CoreCentroidSets: 6 files in zaziz, 6 installed, 0 already present, 0 unreadable",
                                 "CoreCentroidSets: 6 files in zaziz, 0 installed, 6 already present, 0 unreadable"})
    {
        std::unique_ptr<ChildProcessRunner> script;
        CoreEndpoints endpoints;
        ASSERT_NO_FATAL_FAILURE (startCore (environment, {}, script, endpoints));
        EXPECT_TRUE (waitUntil ([&] { return summaries().count (expected) == 1; }, 30000))
            << expected << " not among " << seen.size() << " summaries";
        ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
        EXPECT_EQ (script->waitForExit (20000), 0) << script->getLines().joinIntoString ("\n");
        environment.getFilesFolder().getChildFile ("core_endpoints.json").deleteFile();
    }

    QueueFileConnection raw (libraryFile);
    EXPECT_EQ (raw.rows ("SELECT count(*) FROM CentroidSets"), std::vector<std::string>{"6"});
    // k 64, 256 and 1024 of both features.
    EXPECT_EQ (raw.rows ("SELECT count(*) FROM VectorCentroids"), std::vector<std::string>{"2688"});
}
