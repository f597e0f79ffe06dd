// The server vectors reach the library of a running core: scripts/run-core with a copy of the
// development cloud's fixture whose items have vector states, a sync asked through the core
// local API, and the rows the vector store then holds in local.db.
#include "Network/RawHttpClient.h"
#include "ServerQueue/ServerQueueTestSupport.h"
#include "SharedTestEnvironment.h"
#include "Support/ChildProcessRunner.h"
#include "Support/RunCoreScript.h"

#include <gtest/gtest.h>

#include <csignal>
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
    ChildProcessRunner script (runCoreCommand (environment, {"SV_DEVCLOUD_FIXTURE=" + fixture.getFullPathName()}));
    ASSERT_TRUE (script.isStarted());
    const auto endpoints = waitForEndpoints (environment, 30000);
    ASSERT_TRUE (endpoints.valid) << script.getLines().joinIntoString ("\n");

    const auto syncStatus = [&]
    { return sendHttp (endpoints.apiPort, "GET", "/api/v1/sync/status", {bearer (endpoints.apiToken)}).body; };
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
    EXPECT_EQ (script.waitForExit (20000), 0) << script.getLines().joinIntoString ("\n");
}
