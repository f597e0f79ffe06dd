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

TEST (PluginRoutesRunCoreTest, aPluginPagesCollectionsAndAuditionsAStoreProduct)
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
    ASSERT_TRUE (waitUntil ([&] { return plugin.handshake(); }, 60000)) << script.getLines().joinIntoString ("\n");
    const auto syncStatus = [&] { return core ("GET", "/api/v1/sync/status").body; };
    ASSERT_TRUE (waitUntil ([&] { return syncStatus().contains ("<SyncStatus"); }, 30000)) << syncStatus();
    EXPECT_EQ (core ("POST", "/api/v1/sync/trigger").status, 200);
    const auto local = [&] { return namesOf (plugin.json ("/api/v1/localCollections")); };
    ASSERT_TRUE (waitUntil ([&] { return local().count ("Series Picks") == 1; }, 60000))
        << plugin.route ("/api/v1/localCollections").body;
    EXPECT_EQ (local().count ("Public Orchestra Picks"), 0u) << "not followed";

    // The large collection, page by page to the end, once the sync has brought its items
    // (the index comes first).
    const juce::String seriesPicks ("/api/v1/collection/7d1e0b22-3a4c-4d5e-8f60-718293a4b503/items");
    ASSERT_TRUE (waitUntil ([&] { return plugin.json (seriesPicks).size() == 75; }, 60000))
        << plugin.route (seriesPicks).body;
    std::set<std::string> seen;
    int page = 0;
    for (;; ++page)
    {
        const auto items = plugin.json (seriesPicks + "?pageSize=10&page=" + juce::String (page));
        ASSERT_TRUE (items.is_array()) << page;
        if (items.empty())
            break;
        EXPECT_LE (items.size(), 10u);
        for (const auto& item : items)
            seen.insert (item.value ("uuid", ""));
    }
    EXPECT_EQ (page, 8);
    EXPECT_EQ (seen.size(), 75u);

    // Another user's public collection: from the server.
    const juce::String publicPicks ("7d1e0b22-3a4c-4d5e-8f60-718293a4b5f1");
    const auto info = plugin.json ("/api/v1/collection/" + publicPicks + "/info");
    EXPECT_EQ (info["name"], "Public Orchestra Picks") << info.dump();
    EXPECT_EQ (info["userOwned"], "false");
    EXPECT_EQ (plugin.json ("/api/v1/collection/" + publicPicks + "/items").size(), 7u);

    // A store product: its listing, then an item's preview as the server's Ogg file and as WAV.
    const auto products = plugin.json ("/api/v1/product/103/items");
    ASSERT_EQ (products.size(), 2u) << products.dump();
    EXPECT_EQ (products[0]["ownership"], "NotOwned");
    const auto uuid = juce::String (products[0]["uuid"].get<std::string>());
    const auto preview = plugin.route ("/api/v1/product/103/item/" + uuid + "/content");
    EXPECT_EQ (preview.status, 200);
    EXPECT_TRUE (preview.body.startsWith ("OggS"));
    const auto served = juce::File (SV_DEVCLOUD_MEDIA).getChildFile (uuid + "_noised.ogg");
    EXPECT_EQ (preview.header ("Content-Length"), juce::String (served.getSize())) << served.getFullPathName();
    const auto wav = plugin.route ("/api/v1/product/103/item/" + uuid + "/content?wav=true");
    EXPECT_EQ (wav.status, 200);
    EXPECT_TRUE (wav.body.startsWith ("RIFF"));

    stopper.processId = 0;
    ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
    EXPECT_EQ (script.waitForExit (20000), 0) << script.getLines().joinIntoString ("\n");
}
