// The plug-in API's item, tag and waveform routes of the real core started by
// scripts/run-core, with the development cloud beside it: they answer from the real library,
// tag manager and waveform cache. The core opens the plug-in API's fixed ports.
#include "3rdPartyApi/LocalApi.h"
#include "3rdPartyApi/PluginClientTable.h"

#include "Network/RawHttpClient.h"
#include "SharedTestEnvironment.h"
#include "SvTestHelpers.h"
#include "Support/BinaryGet.h"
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
    HttpReply route (const juce::String& path) const { return get (withToken (path)); }

    /** The route's answer read as bytes, for audio and pictures. */
    BinaryReply binary (const juce::String& path) const
    {
        return getBinary ("http://127.0.0.1:" + juce::String (LocalApi::canonicalPrimaryPort) + withToken (path));
    }

    /** The answer parsed; null when it is not JSON (an error text). */
    nlohmann::json json (const juce::String& path) const
    {
        const auto parsed = nlohmann::json::parse (route (path).body.toStdString(), nullptr, false);
        return parsed.is_discarded() ? nlohmann::json() : parsed;
    }

private:
    juce::String withToken (const juce::String& path) const
    {
        return path + (path.containsChar ('?') ? "&auth=" : "?auth=") + token;
    }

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

TEST (PluginRoutesRunCoreTest, fileBulkPrefetchAndPictureRoutesFetchFromTheCloudBesideTheCore)
{
    SharedTestEnvironment environment;
    PluginApiHarness::writeSecretFile (PluginClientTable::getDefaultFile(), PluginApiHarness::testSecretTable());

    ChildProcessRunner script (runCoreCommand (environment));
    ASSERT_TRUE (script.isStarted());
    const auto started = script.waitForLine ("run-core: development cloud server on 127.0.0.1", 30000);
    const auto webPort = started.fromFirstOccurrenceOf ("(web ", false, false).getIntValue();
    const auto cloudApiPort = started.fromFirstOccurrenceOf ("api ", false, false).getIntValue();
    ASSERT_GT (webPort, 0) << script.getLines().joinIntoString ("\n");
    ASSERT_GT (cloudApiPort, 0) << started;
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
    ASSERT_TRUE (waitUntil ([&] { return syncStatus().contains ("completedFirstSync=\"1\""); }, 60000)) << syncStatus();

    // The fixture's items lie loose in the library's root, where no file can be; a pack
    // folder on the account, as the store makes one, gives them a place in the library folder.
    const auto form = [] (int port, const juce::String& path, const juce::String& body, const juce::String& token)
    {
        juce::StringArray headers{"Content-Type: application/x-www-form-urlencoded"};
        if (token.isNotEmpty())
            headers.add ("Authorization: Token " + token);
        return sendHttp (port, "POST", path, headers, body);
    };
    const auto grant = nlohmann::json::parse (
        form (webPort, "/oauth/token", "grant_type=password&username=dev%40stemvault.test&password=local-dev-password", {})
            .body.toStdString(),
        nullptr, false);
    ASSERT_TRUE (grant.is_object() && grant.contains ("access_token")) << grant.dump();
    const juce::String cloudToken (grant["access_token"].get<std::string>());
    const juce::String kick ("0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01");
    const juce::StringArray owned{kick, "0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e02", "0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e03"};
    const juce::String pack ("7a000000-0000-4000-8000-00000000aa01");
    ASSERT_EQ (form (cloudApiPort, "/api/cloud_items.xml",
                     "cloud_item[uuid]=" + pack + "&cloud_item[directory]=1&cloud_item[name]=Dev%20Drum%20Kit", cloudToken)
                   .status,
               200);
    for (const auto& uuid : owned)
        ASSERT_EQ (form (cloudApiPort, "/api/cloud_items.xml",
                         "cloud_item[uuid]=" + uuid + "&cloud_item[parent_uuid]=" + pack, cloudToken)
                       .status,
                   200);
    const auto placed = [&]
    {
        core ("POST", "/api/v1/sync/trigger");
        const auto info = plugin.json ("/api/v1/item/" + kick + "/info");
        return info.is_object() && info["item"].value ("parentuuid", "") == pack.toStdString();
    };
    ASSERT_TRUE (waitUntil (placed, 60000)) << plugin.route ("/api/v1/item/" + kick + "/info").body;

    // An owned fixture item that is not on disk: downloaded into the library, then sent.
    const auto path = plugin.json ("/api/v1/item/" + kick + "/path");
    ASSERT_TRUE (path.is_object()) << plugin.route ("/api/v1/item/" + kick + "/path").body;
    const auto library = environment.getFilesFolder().getChildFile ("Stemvault Library");
    const juce::File target (juce::String (path.value ("filepath", "")));
    EXPECT_FALSE (target.isAChildOf (library)) << "without a file on disk the path is the preview's";

    const auto master = plugin.binary ("/api/v1/item/" + kick + "/content?quality=master");
    const auto logs = environment.getFilesFolder().getChildFile ("logs/core");
    EXPECT_EQ (master.status, 200) << logs.getChildFile ("core_working.log").loadFileAsString()
                                   << logs.getChildFile ("core.log").loadFileAsString();
    const auto served = getBinary ("http://127.0.0.1:" + juce::String (webPort) + "/cloud/items/" + kick + ".wav");
    ASSERT_EQ (served.status, 200);
    EXPECT_EQ (master.body, served.body);
    const juce::File downloaded (juce::String (plugin.json ("/api/v1/item/" + kick + "/path").value ("filepath", "")));
    EXPECT_TRUE (downloaded.isAChildOf (library)) << downloaded.getFullPathName();
    juce::MemoryBlock onDisk;
    EXPECT_TRUE (downloaded.loadFileAsData (onDisk));
    EXPECT_EQ (onDisk, served.body);

    const juce::Uuid unknown;
    const auto bulk = plugin.json ("/api/v1/bulk/prefetch?uuid=" + owned[0] + "&uuid=" + unknown.toString() +
                                   "&uuid=" + owned[1] + "&uuid=" + owned[2]);
    std::vector<std::string> outcomes;
    for (const auto& result : bulk.value ("results", nlohmann::json::array()))
        outcomes.push_back (result.value ("outcome", ""));
    EXPECT_EQ (outcomes, (std::vector<std::string>{"completed", "completed", "completed", "noSuchUuid"})) << bulk.dump();

    // The cover of product 101 once the product catalogue is in.
    BinaryReply cover;
    EXPECT_TRUE (waitUntil ([&] { return (cover = plugin.binary ("/api/v1/product/101/image")).status == 200; }, 60000))
        << cover.status << " " << plugin.route ("/api/v1/product/101/info").body;
    EXPECT_EQ (cover.contentType, "image/png");
    EXPECT_TRUE (cover.startsWith ("\x89PNG"));

    stopper.processId = 0;
    ASSERT_EQ (::kill (endpoints.processId, SIGTERM), 0);
    EXPECT_EQ (script.waitForExit (20000), 0) << script.getLines().joinIntoString ("\n");
}
