// The plug-in API's item, tag, waveform and search routes of the real core started by
// scripts/run-core, with the development cloud beside it: they answer from the real library,
// tag manager, waveform cache and the cloud's store search. The core opens the plug-in API's
// fixed ports.
#include "3rdPartyApi/LocalApi.h"
#include "3rdPartyApi/PluginClientTable.h"

#include "Data/SvUtf8Text.h"
#include "Databases/CloudItemFlags.h"
#include "Files/ByteFileNames.h"
#include "ServerQueue/ServerQueueTestSupport.h"
#include "SharedTestEnvironment.h"
#include "SvTestHelpers.h"
#include "TestSignalGenerator.h"
#include "Support/BinaryGet.h"
#include "Support/RunCorePluginClient.h"
#include "Support/RunCoreScript.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include "Waveforms/WaveformTestSupport.h"
#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <set>
#include <csignal>
#include <memory>
#include <utility>

using namespace svtest;

namespace
{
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

/** The ownership of every item of the list: "BoughtContent" for the library's fixture items,
    "StoreContent" for the store's results. */
std::vector<std::string> ownershipsOf (const nlohmann::json& list)
{
    std::vector<std::string> kinds;
    for (const auto& item : list)
        kinds.push_back (item.value ("ownership", ""));
    return kinds;
}

/** scripts/run-core in a private home, with the test's plug-in client table, its own plug-in
    API on the fixed port and a plug-in client that has shaken hands. The core is stopped when
    the test leaves, also when it leaves early: killing the script instead would leave the cloud
    server and the script's session daemons running, holding the runner's output pipe. */
class PluginRoutesRunCoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PluginApiHarness::writeSecretFile (PluginClientTable::getDefaultFile(), PluginApiHarness::testSecretTable());
        script = std::make_unique<ChildProcessRunner> (runCoreCommand (environment));
        ASSERT_TRUE (script->isStarted());
        endpoints = waitForEndpoints (environment, 60000);
        ASSERT_TRUE (endpoints.valid) << scriptOutput();
        coreProcessId = endpoints.processId;

        // The core's own plug-in API must be the one on the fixed port, not a stray process's.
        const auto logs = environment.getFilesFolder().getChildFile ("logs/core");
        const auto coreLog = [&]
        { return logs.getChildFile ("core.log").loadFileAsString() + logs.getChildFile ("core_working.log").loadFileAsString(); };
        ASSERT_TRUE (waitUntil ([&] { return coreLog().contains ("3rd-party LocalAPI ready"); }, 60000)) << coreLog();
        const auto apiErrors = logs.getChildFile ("LocalApiError.log").loadFileAsString();
        ASSERT_FALSE (apiErrors.contains ("cannot bind to 127.0.0.1:45757")) << "another process holds the port\n"
                                                                             << apiErrors;
        ASSERT_TRUE (waitUntil ([&] { return plugin.handshake(); }, 30000)) << scriptOutput();
    }

    void TearDown() override
    {
        if (coreProcessId > 0 && ::kill (coreProcessId, SIGTERM) == 0)
            script->waitForExit (30000);
    }

    /** A request to the core local API. */
    HttpReply core (const juce::String& method, const juce::String& path) const
    {
        return sendHttp (endpoints.apiPort, method, path, {bearer (endpoints.apiToken)});
    }

    /** Triggers a sync and waits until the first one has completed. */
    void waitForFirstSync() const
    {
        const auto syncStatus = [&] { return core ("GET", "/api/v1/sync/status").body; };
        ASSERT_TRUE (waitUntil ([&] { return syncStatus().contains ("<SyncStatus"); }, 30000)) << syncStatus();
        EXPECT_EQ (core ("POST", "/api/v1/sync/trigger").status, 200);
        ASSERT_TRUE (waitUntil ([&] { return syncStatus().contains ("completedFirstSync=\"1\""); }, 60000))
            << syncStatus();
    }

    /** Ends the core as a user would and expects the script to end cleanly. */
    void stopCore()
    {
        const auto processId = std::exchange (coreProcessId, 0);
        ASSERT_EQ (::kill (processId, SIGTERM), 0);
        EXPECT_EQ (script->waitForExit (20000), 0) << scriptOutput();
    }

    juce::String scriptOutput() const { return script->getLines().joinIntoString ("\n"); }

    SharedTestEnvironment environment;
    std::unique_ptr<ChildProcessRunner> script;
    CoreEndpoints endpoints;
    int coreProcessId = 0;
    RunCorePluginClient plugin;
};
} // namespace

TEST_F (PluginRoutesRunCoreTest, itemTagAndWaveformRoutesAnswerFromTheRealLibrary)
{
    const auto samples = environment.getTemporaryFolder().getChildFile ("Plugin Samples");
    ASSERT_TRUE (samples.createDirectory());
    writeWav (samples.getChildFile ("one.wav"), 4410);
    writeWav (samples.getChildFile ("two.wav"), 8820); // another length, so another hash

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
    waitForFirstSync();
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
    stopCore();
}

// The development cloud serves one tag tree, in which the tagging rules' tags are the instrument
// and format tags: each of their names is in it once, and a tag search by name finds the cloud's
// kick beside a user kick that the rules tagged.
TEST_F (PluginRoutesRunCoreTest, oneTagTreeSoATagSearchFindsTheCloudsAndTheUsersKicks)
{
    std::map<std::string, int> counts;
    for (const auto& tag : plugin.json ("/api/v1/tags"))
        ++counts[tag.value ("name", "")];
    int checked = 0;
    for (const auto& line : juce::StringArray::fromLines (
             juce::File (SV_SOURCE_DIR "/CoreApp/Resources/TaggingRules/tag_uuids.csv").loadFileAsString()))
    {
        const auto fields = juce::StringArray::fromTokens (line, ",", "\"");
        if (fields[1] != "Instrument" && fields[1] != "Format")
            continue;
        EXPECT_EQ (counts[fields[0].toStdString()], 1) << fields[0];
        ++checked;
    }
    EXPECT_GE (checked, 30);

    const auto samples = environment.getTemporaryFolder().getChildFile ("My Kicks");
    ASSERT_TRUE (samples.createDirectory());
    const auto kick = samples.getChildFile ("Kick Hard.wav");
    const auto rendered = SvAnalysisTest::renderOneShot (SvAnalysisTest::OneShotKind::kick, 0.5, 44100.0, 1, "kick");
    ASSERT_TRUE (kick.replaceWithData (rendered->wavBytes.getData(), rendered->wavBytes.getSize()));
    const auto addRoot =
        "/api/v1/usercontent/addRoot?folder=" + juce::URL::addEscapeChars (samples.getFullPathName(), true);
    ASSERT_TRUE (waitUntil ([&] { return core ("POST", addRoot).status == 200; }, 30000));
    const auto findKick = "/api/v1/finduuid?path=" + juce::URL::addEscapeChars (kick.getFullPathName(), true);
    ASSERT_TRUE (waitUntil (
        [&]
        {
            const auto found = plugin.json (findKick);
            return found.is_object() && found.contains ("uuid") && ! found.value ("awaitingAnalysis", false);
        },
        120000))
        << plugin.route (findKick).body;
    waitForFirstSync();

    std::set<std::string> found;
    for (int page = 0; page < 20; ++page)
    {
        const auto items = plugin.json ("/api/v1/search?query=tag:kick&page=" + juce::String (page));
        ASSERT_TRUE (items.is_array()) << plugin.route ("/api/v1/search?query=tag:kick").body;
        if (items.empty())
            break;
        for (const auto& item : items)
            found.insert (item.value ("name", "") + " " + item.value ("ownership", ""));
    }
    EXPECT_EQ (found.count ("Kick 01.wav BoughtContent"), 1u) << ::testing::PrintToString (found);
    EXPECT_EQ (found.count ("Kick Hard.wav UserContent"), 1u)
        << ::testing::PrintToString (found) << "\n"
        << plugin.route ("/api/v1/item/" + juce::String (plugin.json (findKick).value ("uuid", "")) + "/info").body;
    stopCore();
}

TEST_F (PluginRoutesRunCoreTest, searchRoutesAnswerFromTheLibraryAndTheStore)
{
    waitForFirstSync();

    /** Every page until the first empty array, which must come; the pages in order. */
    const auto allPages = [&] (const juce::String& query)
    {
        std::vector<nlohmann::json> pages;
        for (int page = 0; page < 2000; ++page)
        {
            const auto items = plugin.json (query + "&page=" + juce::String (page));
            if (! items.is_array())
            {
                ADD_FAILURE() << query << " page " << page << ": " << plugin.route (query + "&page=" + juce::String (page)).body;
                break;
            }
            if (items.empty())
                return pages;
            pages.push_back (items);
        }
        ADD_FAILURE() << query << ": no empty page at the end";
        return pages;
    };
    const auto joined = [] (const std::vector<nlohmann::json>& pages, size_t firstPage = 0)
    {
        auto all = nlohmann::json::array();
        for (auto page = firstPage; page < pages.size(); ++page)
            all.insert (all.end(), pages[page].begin(), pages[page].end());
        return all;
    };
    const auto count = [] (const std::vector<std::string>& kinds, const char* kind)
    { return std::count (kinds.begin(), kinds.end(), std::string (kind)); };

    // The library holds the fixture's bought items; the store answers its own results.
    struct Case
    {
        const char* target;
        bool library, store;
    };
    for (const auto& c : {Case{"local", true, false}, Case{"store", false, true}, Case{"both", true, true}})
    {
        SCOPED_TRACE (c.target);
        const auto kinds = ownershipsOf (joined (allPages (juce::String ("/api/v1/search?query=kick&target=") + c.target)));
        EXPECT_EQ (count (kinds, "BoughtContent") > 0, c.library);
        EXPECT_EQ (count (kinds, "StoreContent") > 0, c.store);
        EXPECT_EQ ((size_t) (count (kinds, "BoughtContent") + count (kinds, "StoreContent")), kinds.size());
    }

    // "loop": the account's 1,250 series items, and one store page of the default size; the
    // store answers series items too, so its items are told apart by their ownership.
    const auto library = ownershipsOf (joined (allPages ("/api/v1/search?query=loop&target=local")));
    EXPECT_EQ (library, std::vector<std::string> (1250, "BoughtContent"));
    const auto store = ownershipsOf (joined (allPages ("/api/v1/search?query=loop&target=store")));
    EXPECT_EQ (store, std::vector<std::string> (50, "StoreContent"));

    const auto both = allPages ("/api/v1/search?query=loop&target=both");
    ASSERT_GE (both.size(), 2u);
    EXPECT_LE (both[0].size(), 8u) << "page 0 is the fast start";
    const auto kinds = ownershipsOf (joined (both));
    EXPECT_EQ (count (kinds, "BoughtContent"), 1250);
    EXPECT_EQ (count (kinds, "StoreContent"), 50);
    // After the fast start the sources alternate while both have items, then the library's rest.
    const auto merged = ownershipsOf (joined (both, 1));
    const auto lastStoreItem = std::find (merged.rbegin(), merged.rend(), "StoreContent").base() - merged.begin();
    for (std::ptrdiff_t i = 1; i < lastStoreItem; ++i)
        ASSERT_NE (merged[(size_t) i], merged[(size_t) i - 1]) << "item " << i << " after the fast start";

    // A seeded search repeats its order, also after another search replaced it.
    const auto uuidsOf = [&] (const juce::String& query)
    {
        std::vector<std::string> uuids;
        for (const auto& item : joined (allPages (query)))
            uuids.push_back (item.value ("uuid", ""));
        return uuids;
    };
    const auto seeded = uuidsOf ("/api/v1/search?query=loop&randomSeed=7");
    EXPECT_EQ (seeded.size(), 1250u);
    uuidsOf ("/api/v1/search?query=snare");
    EXPECT_EQ (uuidsOf ("/api/v1/search?query=loop&randomSeed=7"), seeded);
    stopCore();
}

TEST_F (PluginRoutesRunCoreTest, aPluginPagesCollectionsAndAuditionsAStoreProduct)
{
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

    stopCore();
}

TEST_F (PluginRoutesRunCoreTest, fileBulkPrefetchAndPictureRoutesFetchFromTheCloudBesideTheCore)
{
    const auto started = script->waitForLine ("run-core: development cloud server on 127.0.0.1", 30000);
    const auto webPort = started.fromFirstOccurrenceOf ("(web ", false, false).getIntValue();
    const auto cloudApiPort = started.fromFirstOccurrenceOf ("api ", false, false).getIntValue();
    ASSERT_GT (webPort, 0) << scriptOutput();
    ASSERT_GT (cloudApiPort, 0) << started;
    waitForFirstSync();
    // The route's answer read as bytes, for audio and pictures.
    const auto binary = [&] (const juce::String& route)
    { return getBinary ("http://127.0.0.1:" + juce::String (LocalApi::canonicalPrimaryPort) + plugin.withToken (route)); };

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
    // All three: a sync pass may bring the moves one by one.
    const auto placed = [&]
    {
        core ("POST", "/api/v1/sync/trigger");
        for (const auto& uuid : owned)
        {
            const auto info = plugin.json ("/api/v1/item/" + uuid + "/info");
            if (! info.is_object() || info["item"].value ("parentuuid", "") != pack.toStdString())
                return false;
        }
        return true;
    };
    ASSERT_TRUE (waitUntil (placed, 60000)) << plugin.route ("/api/v1/item/" + kick + "/info").body;

    // An owned fixture item that is not on disk: downloaded into the library, then sent.
    const auto path = plugin.json ("/api/v1/item/" + kick + "/path");
    ASSERT_TRUE (path.is_object()) << plugin.route ("/api/v1/item/" + kick + "/path").body;
    const auto library = environment.getFilesFolder().getChildFile ("Stemvault Library");
    const juce::File target (juce::String (path.value ("filepath", "")));
    EXPECT_FALSE (target.isAChildOf (library)) << "without a file on disk the path is the preview's";

    const auto master = binary ("/api/v1/item/" + kick + "/content?quality=master");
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
    EXPECT_TRUE (waitUntil ([&] { return (cover = binary ("/api/v1/product/101/image")).status == 200; }, 60000))
        << cover.status << " " << plugin.route ("/api/v1/product/101/info").body;
    EXPECT_EQ (cover.contentType, "image/png");
    EXPECT_TRUE (cover.startsWith ("\x89PNG"));

    stopCore();
}

namespace
{
/** A short mono WAV, as bytes. */
juce::MemoryBlock wavBytes (int samples)
{
    juce::MemoryBlock bytes;
    {
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::MemoryOutputStream (bytes, false), 44100.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> buffer (1, samples);
        for (int i = 0; i < samples; ++i)
            buffer.setSample (0, i, (float) std::sin (i * 0.05) * 0.5f);
        writer->writeFromAudioSampleBuffer (buffer, 0, samples);
    }
    return bytes;
}

bool isAnalysed (const nlohmann::json& found)
{
    return hasHash (found) && ! found.contains ("awaitingAnalysis");
}
} // namespace

// A file name is bytes: a user folder holding 300 seeded names that are not UTF-8 (control bytes,
// lone continuation bytes, names of 255 bytes), the name that used to corrupt the heap, and a
// folder whose own name is not UTF-8, is indexed, analysed (its files read and decoded) and served
// by the real core. Each file is found by its raw bytes and by the text it is listed as; the item
// routes show that text, and its content route sends the file's bytes.
TEST_F (PluginRoutesRunCoreTest, fileNamesThatAreNotUtf8AreIndexedAnalysedAndServed)
{
    const auto samples = environment.getTemporaryFolder().getChildFile ("Odd Names");
    ASSERT_TRUE (samples.createDirectory());
    const auto top = samples.getFullPathName().toStdString();
    const auto wav = wavBytes (4410);

    auto names = ByteFileNames::make (300, 108, ".wav");
    names.push_back (ByteFileNames::fromHex ("c3a78ad6d0dca3e0e0f5e29ac5eebccdefc2cdd682ead085e0a28fd5") + ".wav");
    std::vector<std::string> paths; // each file's path as its bytes
    for (const auto& name : names)
    {
        ASSERT_TRUE (ByteFileNames::write (top, name, wav.getData(), wav.getSize()));
        paths.push_back (top + "/" + name);
    }
    const auto folderName = ByteFileNames::fromHex ("4b6974e0e0ff8a");
    ASSERT_TRUE (ByteFileNames::makeFolder (top, folderName));
    ASSERT_TRUE (ByteFileNames::write (top + "/" + folderName, names[0], wav.getData(), wav.getSize()));
    paths.push_back (top + "/" + folderName + "/" + names[0]);

    const auto addRoot =
        "/api/v1/usercontent/addRoot?folder=" + juce::URL::addEscapeChars (samples.getFullPathName(), true);
    ASSERT_TRUE (waitUntil ([&] { return core ("POST", addRoot).status == 200; }, 30000));
    const auto findByBytes = [&] (const std::string& path)
    { return plugin.json ("/api/v1/finduuid?path=" + ByteFileNames::percentEncoded (path)); };
    juce::String waitingFor;
    ASSERT_TRUE (waitUntil (
        [&]
        {
            for (const auto& path : paths)
                if (const auto found = findByBytes (path); ! isAnalysed (found))
                {
                    waitingFor = Sv::textFromFileNameBytes (path) + ": " +
                                 plugin.route ("/api/v1/finduuid?path=" + ByteFileNames::percentEncoded (path)).raw;
                    return false;
                }
            return true;
        },
        240000))
        << waitingFor << "\n"
        << scriptOutput();

    const auto expectedHash = juce::SHA256 (wav.getData(), wav.getSize()).toHexString().toStdString();
    std::set<std::string> texts;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        const auto text = Sv::textFromFileNameBytes (paths[i]);
        SCOPED_TRACE (text.toStdString());
        const auto byBytes = findByBytes (paths[i]);
        const auto byText = plugin.json ("/api/v1/finduuid?path=" + juce::URL::addEscapeChars (text, true));
        ASSERT_TRUE (byBytes.is_object() && byBytes.contains ("uuid")) << byBytes.dump();
        EXPECT_EQ (byText, byBytes);
        EXPECT_EQ (byBytes["sha"], expectedHash) << "the file was read through its bytes";

        const juce::String uuid (byBytes["uuid"].get<std::string>());
        const auto info = plugin.json ("/api/v1/item/" + uuid + "/info");
        EXPECT_EQ (info["item"]["name"], juce::File (text).getFileName().toStdString()) << info.dump();
        EXPECT_EQ (info["item"]["path"], text.toStdString());
        EXPECT_EQ (info["quality"], "master");
        const auto flags = info["item"].value ("flags", (juce::int64) 0);
        EXPECT_EQ ((juce::uint64) flags & CloudItemFlags::bit (CloudItemFlags::UNLOADABLE), 0u)
            << "the decoder read it";
        if (i + 1 < paths.size())
            texts.insert (juce::File (text).getFileName().toStdString());

        if (i % 30 == 0)
        {
            const auto content = getBinary ("http://127.0.0.1:" + juce::String (LocalApi::canonicalPrimaryPort) +
                                            plugin.withToken ("/api/v1/item/" + uuid + "/content"));
            EXPECT_EQ (content.status, 200);
            EXPECT_EQ (content.body, wav);
        }
    }
    texts.insert (Sv::textFromFileNameBytes (folderName).toStdString());

    const auto root =
        plugin.json ("/api/v1/finduuid?path=" + juce::URL::addEscapeChars (samples.getFullPathName(), true));
    EXPECT_EQ (namesOf (plugin.json ("/api/v1/item/" + juce::String (root.value ("uuid", "")) + "/children")), texts);
    stopCore();
    EXPECT_FALSE (environment.getFilesFolder().getChildFile ("logs/core/crash_report.txt").exists());
}

// Two names that meet in one text, byte 80 (shown as U+EF80) and U+EF80 itself (bytes EE BE 80),
// and a name of two such characters: the real core tells them apart. Each is found by its raw
// bytes with its own hash and serves its own content; the two whose text no other file has are
// found by their text too.
TEST_F (PluginRoutesRunCoreTest, twoNamesThatShareOneTextAreToldApart)
{
    const auto samples = environment.getTemporaryFolder().getChildFile ("Twins");
    ASSERT_TRUE (samples.createDirectory());
    const auto top = samples.getFullPathName().toStdString();
    const std::vector<std::string> names{"\x80.wav", "\xee\xbe\x80.wav", "x\xee\xbf\xbf\xee\xbd\x81.wav"};
    std::vector<juce::MemoryBlock> contents;
    for (size_t i = 0; i < names.size(); ++i)
    {
        contents.push_back (wavBytes (4410 + 100 * (int) i));
        ASSERT_TRUE (ByteFileNames::write (top, names[i], contents[i].getData(), contents[i].getSize()));
    }

    const auto addRoot =
        "/api/v1/usercontent/addRoot?folder=" + juce::URL::addEscapeChars (samples.getFullPathName(), true);
    ASSERT_TRUE (waitUntil ([&] { return core ("POST", addRoot).status == 200; }, 30000));
    const auto findByBytes = [&] (const std::string& name)
    { return plugin.json ("/api/v1/finduuid?path=" + ByteFileNames::percentEncoded (top + "/" + name)); };
    ASSERT_TRUE (waitUntil (
        [&] { return std::all_of (names.begin(), names.end(), [&] (const auto& name) { return isAnalysed (findByBytes (name)); }); },
        120000))
        << scriptOutput();

    std::set<std::string> uuids;
    for (size_t i = 0; i < names.size(); ++i)
    {
        const auto text = Sv::textFromFileNameBytes (top + "/" + names[i]);
        SCOPED_TRACE (text.toStdString());
        const auto found = findByBytes (names[i]);
        EXPECT_EQ (found["sha"], juce::SHA256 (contents[i].getData(), contents[i].getSize()).toHexString().toStdString());
        const juce::String uuid (found.value ("uuid", ""));
        uuids.insert (uuid.toStdString());
        EXPECT_EQ (plugin.json ("/api/v1/item/" + uuid + "/info")["item"]["path"], text.toStdString());
        const auto content = getBinary ("http://127.0.0.1:" + juce::String (LocalApi::canonicalPrimaryPort) +
                                        plugin.withToken ("/api/v1/item/" + uuid + "/content"));
        EXPECT_EQ (content.body, contents[i]);
        if (i > 0)
            EXPECT_EQ (plugin.json ("/api/v1/finduuid?path=" + juce::URL::addEscapeChars (text, true)), found);
    }
    EXPECT_EQ (uuids.size(), names.size());
    stopCore();
}

// A user folder renamed away and back, as a drive unplugged and plugged in again: while it is
// away its files are offline, and once it is back it is online again and what changed in it
// meanwhile is indexed.
TEST_F (PluginRoutesRunCoreTest, aFolderThatComesBackComesBackOnlineAndItsChangesAreIndexed)
{
    const auto samples = environment.getTemporaryFolder().getChildFile ("Drive Samples");
    ASSERT_TRUE (samples.createDirectory());
    writeWav (samples.getChildFile ("one.wav"), 4410);
    const auto addRoot =
        "/api/v1/usercontent/addRoot?folder=" + juce::URL::addEscapeChars (samples.getFullPathName(), true);
    ASSERT_TRUE (waitUntil ([&] { return core ("POST", addRoot).status == 200; }, 30000));
    const auto find = [&] (const juce::File& file)
    { return plugin.json ("/api/v1/finduuid?path=" + juce::URL::addEscapeChars (file.getFullPathName(), true)); };
    const auto offline = [&] (const juce::File& file)
    {
        const auto found = find (file);
        return plugin.json ("/api/v1/item/" + juce::String (found.value ("uuid", "")) + "/info")
            .value ("isOffline", false);
    };
    const auto one = samples.getChildFile ("one.wav");
    ASSERT_TRUE (waitUntil ([&] { return hasHash (find (one)); }, 60000)) << scriptOutput();

    const auto away = samples.getSiblingFile ("Drive Samples (unplugged)");
    ASSERT_TRUE (samples.moveFileTo (away));
    EXPECT_TRUE (waitUntil ([&] { return offline (one); }, 30000)) << "the folder went away";
    EXPECT_TRUE (find (one).value ("isOffline", false)) << "the look-up says the file is not available";
    writeWav (away.getChildFile ("two.wav"), 8820);
    ASSERT_TRUE (away.moveFileTo (samples));

    const auto two = samples.getChildFile ("two.wav");
    EXPECT_TRUE (waitUntil ([&] { return ! offline (one); }, 60000)) << "the folder is back";
    EXPECT_TRUE (waitUntil ([&] { return hasHash (find (two)); }, 60000)) << "its new file is indexed and analysed";
    EXPECT_FALSE (find (one).contains ("isOffline"));
}

// A user folder deleted while it is being indexed: the indexing stops, the folder is offline,
// and a look-up of a file of it says that the file is not available.
TEST_F (PluginRoutesRunCoreTest, aFolderDeletedWhileItIsIndexedIsOfflineAndStopsGrowing)
{
    // Big folders: the listing of the one being indexed holds thousands of files gone with it.
    constexpr int folders = 4, filesPerFolder = 5000;
    const auto root = environment.getTemporaryFolder().getChildFile ("Doomed");
    ASSERT_TRUE (writePlaceholderKits (root, folders, filesPerFolder));
    const auto library = environment.getFilesFolder().getChildFile ("devstemvault.test/local/local.db");
    const std::string rows = "select count(*) from CLOUDITEMS where isDirectory = 0 and name like 'loop_%.wav'";
    const auto addRoot =
        "/api/v1/usercontent/addRoot?folder=" + juce::URL::addEscapeChars (root.getFullPathName(), true);
    ASSERT_TRUE (waitUntil ([&] { return core ("POST", addRoot).status == 200; }, 30000));
    ASSERT_TRUE (waitUntil ([&] { return countIn (library, rows) >= 1000; }, 120000));

    // Gone at once, as a drive pulled out: renamed out of reach, then deleted.
    const auto gone = environment.getTemporaryFolder().getChildFile ("trash");
    ASSERT_TRUE (root.moveFileTo (gone));
    const auto atTheDeletion = countIn (library, rows);
    ASSERT_LT (atTheDeletion, folders * filesPerFolder) << "the indexing had finished";
    ASSERT_TRUE (gone.deleteRecursively());

    // A file indexed before the deletion.
    QueueFileConnection connection (library);
    const auto indexed =
        connection.rows ("select folder.name, file.name from CLOUDITEMS file join CLOUDITEMS folder on "
                         "file.parentuuid = folder.itemuuid where file.name like 'loop_%.wav' limit 1");
    ASSERT_EQ (indexed.size(), 1u);
    const auto names = juce::StringArray::fromTokens (juce::String (indexed[0]), "|", "");
    const auto find =
        "/api/v1/finduuid?path=" +
        juce::URL::addEscapeChars (root.getChildFile (names[0]).getChildFile (names[1]).getFullPathName(), true);
    EXPECT_TRUE (waitUntil (
        [&]
        {
            const auto found = plugin.json (find);
            return found.is_object() && found.value ("isOffline", false);
        },
        30000))
        << plugin.route (find).raw;
    // The indexing has stopped: nothing more arrives.
    const auto settled = countIn (library, rows);
    svtest::pumpMessagesFor (3000);
    EXPECT_EQ (countIn (library, rows), settled);
    EXPECT_LT (settled - atTheDeletion, 1000) << "at the deletion " << atTheDeletion;
    RecordProperty ("rows_at_the_deletion", atTheDeletion);
    RecordProperty ("rows_after", settled);
}
