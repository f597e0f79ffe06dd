// The plug-in API's item, tag and waveform routes of the real core started by
// scripts/run-core, with the development cloud beside it: they answer from the real library,
// tag manager and waveform cache. The core opens the plug-in API's fixed ports.
#include "3rdPartyApi/LocalApi.h"
#include "3rdPartyApi/PluginClientTable.h"

#include "Network/RawHttpClient.h"
#include "SharedTestEnvironment.h"
#include "SvTestHelpers.h"
#include "Support/ChildProcessRunner.h"
#include "Support/PluginApiHarness.h"
#include "Support/RunCoreScript.h"

#include <gtest/gtest.h>

#include "Waveforms/WaveformTestSupport.h"
#include <nlohmann/json.hpp>

#include <csignal>

using namespace svtest;

namespace
{
/** A plug-in client of the running core: its handshake on the fixed port, then requests. */
class PluginClient
{
public:
    bool handshake()
    {
        const auto reply = get ("/api/v1/auth?plug=" + juce::String (PluginApiHarness::client) + "&instance=1&block=true");
        const auto json = nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
        if (reply.status != 200 || ! json.is_object() || ! json.contains ("randomString"))
            return false;
        token = PluginApiHarness::tokenFor (juce::String (json["randomString"].get<std::string>()),
                                            PluginApiHarness::clientSecret);
        return true;
    }

    /** The route with the session token added. */
    HttpReply route (const juce::String& path) const
    {
        return get (path + (path.containsChar ('?') ? "&auth=" : "?auth=") + token);
    }

    /** The answer parsed; null when it is not JSON (an error text). */
    nlohmann::json json (const juce::String& path) const
    {
        const auto parsed = nlohmann::json::parse (route (path).body.toStdString(), nullptr, false);
        return parsed.is_discarded() ? nlohmann::json() : parsed;
    }

private:
    static HttpReply get (const juce::String& pathAndQuery)
    {
        return sendRawHttp (LocalApi::canonicalPrimaryPort,
                            "GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }

    juce::String token;
};

std::set<std::string> namesOf (const nlohmann::json& list)
{
    std::set<std::string> names;
    if (list.is_array())
        for (const auto& element : list)
            names.insert (element.value ("name", ""));
    return names;
}

bool hasHash (const nlohmann::json& answer)
{
    return answer.is_object() && answer.contains ("sha") && answer["sha"].is_string() &&
           answer["sha"].get<std::string>().size() == 64;
}

/** Ends the core when the test leaves early, and waits for the script: killing the script
    instead would leave the cloud server and the script's session daemons running, holding
    the runner's output pipe and whatever the script inherited. */
struct CoreStopper
{
    ~CoreStopper()
    {
        if (processId > 0 && ::kill (processId, SIGTERM) == 0)
            script.waitForExit (30000);
    }
    ChildProcessRunner& script;
    int processId = 0;
};
} // namespace

TEST (PluginRoutesRunCoreTest, itemTagAndWaveformRoutesAnswerFromTheRealLibrary)
{
    SharedTestEnvironment environment;
    PluginApiHarness::writeSecretFile (PluginClientTable::getDefaultFile(), PluginApiHarness::testSecretTable());
    const auto samples = environment.getTemporaryFolder().getChildFile ("Plugin Samples");
    ASSERT_TRUE (samples.createDirectory());
    writeWav (samples.getChildFile ("one.wav"), 4410);
    writeWav (samples.getChildFile ("two.wav"), 8820); // another length, so another hash

    ChildProcessRunner script (runCoreCommand (environment));
    ASSERT_TRUE (script.isStarted());
    const auto endpoints = waitForEndpoints (environment, 60000);
    ASSERT_TRUE (endpoints.valid) << script.getLines().joinIntoString ("\n");
    CoreStopper stopper{script, endpoints.processId};
    const auto core = [&] (const juce::String& method, const juce::String& path)
    { return sendHttp (endpoints.apiPort, method, path, {bearer (endpoints.apiToken)}); };

    // The core's own plug-in API must be the one on the fixed port, not a stray process's.
    const auto logs = environment.getFilesFolder().getChildFile ("logs/core");
    const auto coreLog = [&]
    { return logs.getChildFile ("core.log").loadFileAsString() + logs.getChildFile ("core_working.log").loadFileAsString(); };
    ASSERT_TRUE (waitUntil ([&] { return coreLog().contains ("3rd-party LocalAPI ready"); }, 60000)) << coreLog();
    const auto apiErrors = logs.getChildFile ("LocalApiError.log").loadFileAsString();
    ASSERT_FALSE (apiErrors.contains ("cannot bind to 127.0.0.1:45757")) << "another process holds the port\n"
                                                                         << apiErrors;

    PluginClient plugin;
    ASSERT_TRUE (waitUntil ([&] { return plugin.handshake(); }, 30000)) << script.getLines().joinIntoString ("\n");

    // The folder goes in through the core local API; once hashed, the plug-in routes find it.
    const auto addRoot = "/api/v1/usercontent/addRoot?folder=" + juce::URL::addEscapeChars (samples.getFullPathName(), true);
    ASSERT_TRUE (waitUntil ([&] { return core ("POST", addRoot).status == 200; }, 30000));
    const auto one = samples.getChildFile ("one.wav");
    const auto findOne = "/api/v1/finduuid?path=" + juce::URL::addEscapeChars (one.getFullPathName(), true);
    ASSERT_TRUE (waitUntil ([&] { return hasHash (plugin.json (findOne)); }, 60000)) << plugin.route (findOne).body;
    auto found = plugin.json (findOne);
    const juce::String sha (found["sha"].get<std::string>());
    const juce::String uuid (found["uuid"].get<std::string>());
    EXPECT_EQ (uuid.length(), 32);

    for (const auto& hash : {sha, sha.toUpperCase()})
    {
        auto holders = plugin.json ("/api/v1/searchbysha?sha=" + hash);
        ASSERT_EQ (holders.size(), 1u) << holders.dump();
        EXPECT_EQ (juce::String (holders[0]["uuid"].get<std::string>()).removeCharacters ("-"), uuid);
        EXPECT_EQ (holders[0]["ownership"], "UserContent");
        EXPECT_EQ (holders[0]["quality"], "master");
    }

    auto info = plugin.json ("/api/v1/item/" + uuid + "/info");
    EXPECT_EQ (info["quality"], "master") << info.dump();
    EXPECT_EQ (info["item"]["path"], one.getFullPathName().toStdString());
    EXPECT_EQ (info["item"]["productID"], -1);
    EXPECT_EQ (info["attributes"]["fingerprint"], sha.toStdString());
    const juce::String root (info["item"]["parentuuid"].get<std::string>());
    EXPECT_EQ (namesOf (plugin.json ("/api/v1/item/" + root + "/children")),
               (std::set<std::string>{"one.wav", "two.wav"}));

    // The tag tree of the development cloud's fixture.
    const auto tags = namesOf (plugin.json ("/api/v1/tags"));
    for (const auto* name : {"Drums", "Kick", "Snare", "Bass", "My Favourites"})
        EXPECT_EQ (tags.count (name), 1u) << name;

    // After the first sync the fixture items and their tags are in the library.
    const auto syncStatus = [&] { return core ("GET", "/api/v1/sync/status").body; };
    ASSERT_TRUE (waitUntil ([&] { return syncStatus().contains ("<SyncStatus"); }, 30000)) << syncStatus();
    EXPECT_EQ (core ("POST", "/api/v1/sync/trigger").status, 200);
    ASSERT_TRUE (waitUntil ([&] { return syncStatus().contains ("completedFirstSync=\"1\""); }, 60000)) << syncStatus();
    const auto used = [&] { return namesOf (plugin.json ("/api/v1/tags/used")); };
    EXPECT_TRUE (waitUntil ([&] { return used().count ("Kick") == 1 && used().count ("Bass") == 1; }, 20000))
        << plugin.route ("/api/v1/tags/used").body;

    // The waveform of a synced fixture item comes from the cloud: loading first, then loaded.
    const juce::String waveform ("/api/v1/item/0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01/waveform");
    auto first = plugin.json (waveform);
    EXPECT_EQ (first["outcome"], "loading") << first.dump();
    EXPECT_TRUE (waitUntil ([&] { return plugin.json (waveform)["outcome"] == "loaded"; }, 30000))
        << plugin.route (waveform).body;
    EXPECT_FALSE (plugin.json (waveform)["waveform"].get<std::string>().empty());

    EXPECT_EQ (plugin.json ("/api/v1/status"), (nlohmann::json{{"isProbablyOnline", true}}));

    stopper.processId = 0;
    ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
    EXPECT_EQ (script.waitForExit (20000), 0) << script.getLines().joinIntoString ("\n");
}

TEST (PluginRoutesRunCoreTest, searchRoutesAnswerFromTheLibraryAndTheStore)
{
    SharedTestEnvironment environment;
    PluginApiHarness::writeSecretFile (PluginClientTable::getDefaultFile(), PluginApiHarness::testSecretTable());
    ChildProcessRunner script (runCoreCommand (environment));
    ASSERT_TRUE (script.isStarted());
    const auto endpoints = waitForEndpoints (environment, 60000);
    ASSERT_TRUE (endpoints.valid) << script.getLines().joinIntoString ("\n");
    CoreStopper stopper{script, endpoints.processId};
    const auto core = [&] (const juce::String& method, const juce::String& path)
    { return sendHttp (endpoints.apiPort, method, path, {bearer (endpoints.apiToken)}); };

    PluginClient plugin;
    ASSERT_TRUE (waitUntil ([&] { return plugin.handshake(); }, 30000)) << script.getLines().joinIntoString ("\n");
    const auto syncStatus = [&] { return core ("GET", "/api/v1/sync/status").body; };
    ASSERT_TRUE (waitUntil ([&] { return syncStatus().contains ("<SyncStatus"); }, 30000)) << syncStatus();
    EXPECT_EQ (core ("POST", "/api/v1/sync/trigger").status, 200);
    ASSERT_TRUE (waitUntil ([&] { return syncStatus().contains ("completedFirstSync=\"1\""); }, 60000)) << syncStatus();

    for (const auto* target : {"local", "store", "both"})
        EXPECT_FALSE (plugin.json (juce::String ("/api/v1/search?query=kick&target=") + target).empty()) << target;

    /** The uuids of every page until the first empty one, which must come. */
    const auto allUuids = [&] (const juce::String& query)
    {
        std::vector<std::string> uuids;
        for (int page = 0; page < 2000; ++page)
        {
            const auto items = plugin.json (query + "&page=" + juce::String (page));
            EXPECT_TRUE (items.is_array()) << query << " " << page;
            if (! items.is_array() || items.empty())
                break;
            for (const auto& item : items)
                uuids.push_back (item.value ("uuid", ""));
        }
        return uuids;
    };
    const auto library = allUuids ("/api/v1/search?query=loop&target=local");
    EXPECT_GE (library.size(), 1250u) << "the series of the account";
    const auto store = allUuids ("/api/v1/search?query=loop&target=store");
    EXPECT_LE (store.size(), 50u) << "one store page of the default size";
    const auto both = allUuids ("/api/v1/search?query=loop&target=both");
    std::multiset<std::string> expected (library.begin(), library.end());
    expected.insert (store.begin(), store.end());
    EXPECT_EQ (std::multiset<std::string> (both.begin(), both.end()), expected) << "the merge loses nothing";

    const auto seeded = allUuids ("/api/v1/search?query=loop&randomSeed=7");
    allUuids ("/api/v1/search?query=snare");
    EXPECT_EQ (allUuids ("/api/v1/search?query=loop&randomSeed=7"), seeded);

    stopper.processId = 0;
    ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
    EXPECT_EQ (script.waitForExit (20000), 0) << script.getLines().joinIntoString ("\n");
}
