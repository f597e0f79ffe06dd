// The item file, prefetch and bulk prefetch routes over the fixture library, with the real item
// downloader, preview agent and link cache against the development cloud.
#include "3rdPartyApi/Handlers/CorePreviewHandlers.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "DevCloudCatalogue.h"
#include "Network/RawHttpClient.h"
#include "Previews/PreviewDownloadAgent.h"
#include "Previews/PreviewDownloadLinkCache.h"
#include "Previews/SvPreviewCachePaths.h"
#include "ServerApi/CoreCloudItemDownloader.h"
#include "Support/BinaryGet.h"
#include "Support/CloudRoutesTest.h"
#include "Support/PluginRoutesTest.h"
#include "SvAttribs.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <thread>

using namespace svtest;

namespace
{
// Sends requests for masters, previews and prefetches to the local routes and checks three things:
// the reply, the files left on disk, and the requests the development cloud recorded. The fixture
// signs in, builds the download services, fills one pack with owned, unowned and uncatalogued
// items, and only then starts the routes. Tests steer the outcome by writing a master or preview
// beforehand, or by scripting the cloud's answer to fail or hang. Several of them check that no
// transfer took place, so recorded requests matter as much as replies. The last test uses the
// plain plugin fixture and switches services on step by step.
const juce::Uuid kick{"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e01"};
const juce::Uuid snare{"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e02"};
const juce::Uuid bass{"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8e03"};
const juce::Uuid strings{"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8f01"}; // the store's, not the account's
const juce::Uuid brass{"0c9d2a10-5e2b-4c8e-8f1a-4a5b6c7d8f02"};   // the store's, not the account's

/** A second of a stereo sine as Ogg Vorbis: a preview the WAV converter can read. */
juce::MemoryBlock makeOggPreview (double seconds = 1.0)
{
    // One second is 44100 frames. A step of 0.05 radians a frame gives a tone of about 351 Hz, the
    // same in both channels.
    const int rate = 44100, frames = (int) (rate * seconds);
    juce::AudioBuffer<float> audio (2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, 0.3f * std::sin ((float) i * 0.05f));
    juce::MemoryBlock bytes;
    juce::OggVorbisAudioFormat ogg;
    // The writer takes over the memory stream and deletes it with itself. The false makes the
    // stream start with an empty block instead of appending.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        ogg.createWriterFor (new juce::MemoryOutputStream (bytes, false), rate, 2, 16, {}, 4));
    writer->writeFromAudioSampleBuffer (audio, 0, frames);
    // Destroying the writer finishes the Ogg stream and trims the block to the bytes written, so
    // it has to happen before the block is returned.
    writer.reset();
    return bytes;
}

// The three owned items carry the synced flag and the two shop items do not, and much of what the
// routes decide here hangs on that flag.
class CorePreviewHandlersTest : public CloudRoutesTest
{
protected:
    void SetUp() override
    {
        CloudRoutesTest::SetUp();
        // Comes before the services below, which are all built on the signed-in api.
        signInAndConnectApi();
        auto& context = harness->context;
        context.cloudItemDownloader = std::make_unique<CoreCloudItemDownloader> (api, true);
        // Has to exist before the agent, which is built from the object behind this pointer.
        context.previewLinkCache = std::make_unique<PreviewDownloadLinkCache> (api);
        context.previewAgent = std::make_unique<PreviewDownloadAgent> (api, *context.previewLinkCache);

        // The library is filled before the routes start, so the first request already sees every
        // item.
        addItems();
        startRoutes();
    }

    void addItems()
    {
        auto& database = *library->library();
        // Covers all the inserts below and ends when the method returns.
        SqlScopedTransaction transaction (database.getDatabase());
        const auto synced = CloudItemFlags::bit (CloudItemFlags::SYNCED);
        // The pack goes in first, since every other item names it as its parent.
        database.insertItem ("Dev Drum Kit", 0, LocalSampleDatabase::rootDirUuid, pack, true, synced);
        library->item (pack).setAttribute (SvAttribs::productId, "101");
        for (const auto& uuid : {kick, snare, bass, strings, brass})
        {
            const auto* entry = catalogueItem (uuid);
            ASSERT_NE (entry, nullptr);
            // Only kick, snare and bass count as owned. The other two are inserted with no flags
            // at all.
            const bool owned = uuid != strings && uuid != brass;
            database.insertItem (entry->name, 0, pack, uuid, false, owned ? synced : 0);
            library->item (uuid).setAttribute (SvAttribs::sha256, juce::String (entry->fingerprint));
        }
        // These three are synced but have no catalogue entry, so their hashes are made from the
        // first letter of the name: "n", "g" and "P".
        for (const auto& [uuid, name] : {std::pair{text, "notes.txt"}, {midi, "groove.mid"}, {pad, "Pad.aif"}})
        {
            database.insertItem (name, 0, pack, uuid, false, synced);
            library->item (uuid).setAttribute (SvAttribs::sha256, FixtureLibrary::hashOf (name[0]));
        }
    }

    const devcloud::DevCloudCatalogue::Item* catalogueItem (const juce::Uuid& uuid)
    {
        return server.getCatalogueRoutes().getCatalogue().findItem (uuid.toDashedString().toStdString());
    }

    // Tells where the master belongs, whether or not it is there yet.
    juce::File fileOf (const juce::Uuid& uuid) const { return juce::File (library->item (uuid).getLocalFile()); }
    juce::String hashOf (const juce::Uuid& uuid) const { return library->item (uuid).getAttribute ("fingerprint"); }

    // Puts a master in place without any download. The routes send its bytes as they are, so plain
    // text will do.
    juce::File onDisk (const juce::Uuid& uuid, const juce::String& content)
    {
        const auto file = fileOf (uuid);
        EXPECT_TRUE (file.getParentDirectory().createDirectory());
        EXPECT_TRUE (file.replaceWithText (content));
        return file;
    }

    // Creates no folder, unlike onDisk, so the cache folder must already exist. The bytes must be
    // real Ogg if the test wants them converted.
    juce::File cachePreview (const juce::Uuid& uuid, const juce::MemoryBlock& bytes, bool noisy = false)
    {
        const auto file = Sv::getPreviewCachePathForHash (hashOf (uuid), noisy);
        EXPECT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        return file;
    }

    // The token always opens the query, so a further query is joined with "&": "wav=true" ends up
    // as "?auth=...&wav=true".
    juce::String route (const juce::Uuid& uuid, const juce::String& name, const juce::String& query = {}) const
    {
        return "/api/v1/item/" + uuid.toDashedString() + "/" + name + "?auth=" + token +
               (query.isEmpty() ? juce::String() : "&" + query);
    }

    // Fetches the body as raw bytes, because audio would not survive being read as text; call() is
    // for answers that are text.
    BinaryReply content (const juce::Uuid& uuid, const juce::String& query = {})
    {
        return getBinary ("http://127.0.0.1:" + juce::String (harness->port()) + route (uuid, "content", query));
    }

    HttpReply call (const juce::Uuid& uuid, const juce::String& name, const juce::String& query = {})
    {
        return harness->get (route (uuid, name, query));
    }

    // Parsing is told not to throw. A body that is no object, or one without "filepath", becomes
    // "?", which equals no real path and so fails in the caller's comparison.
    juce::String pathAnswer (const juce::Uuid& uuid, const juce::String& query = {})
    {
        const auto reply = call (uuid, "path", query);
        EXPECT_EQ (reply.status, 200) << reply.body;
        const auto json = nlohmann::json::parse (reply.body.toStdString(), nullptr, false);
        return json.is_object() ? juce::String (json.value ("filepath", "?")) : juce::String ("?");
    }

    static std::string itemFilePath (const juce::Uuid& uuid)
    {
        return "/cloud/items/" + uuid.toDashedString().toStdString() + ".wav";
    }

    // The cloud marks the noisy version with "_noised" before the extension. Tests use this path
    // both to script an answer and to look up recorded requests.
    static std::string previewPath (const juce::Uuid& uuid, bool noised = false)
    {
        return "/cloud/previews/" + uuid.toDashedString().toStdString() + (noised ? "_noised" : "") + ".ogg";
    }

    /** A file answer that sends its headers and a little of its body, then hangs. */
    static devcloud::ScriptedAnswer stalledFile()
    {
        devcloud::ScriptedAnswer stall;
        // The client is promised 100000 bytes and gets 1000, so it waits for 99000 more until it
        // gives up or the server lets go.
        stall.body = std::string (100000, 'x');
        stall.stallAfterBytes = 1000;
        return stall;
    }

    // Polls every 10 ms and returns as soon as the condition holds, so the limit of ten seconds
    // costs time only when a test fails.
    bool waitFor (const std::function<bool()>& condition, int ms = 10000) const
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) ms;
        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            juce::Thread::sleep (10);
        }
        return true;
    }

    // The method is a parameter so that the same body can also be sent with PUT, which the route
    // refuses.
    HttpReply bulkPost (const juce::String& body, const juce::String& type = "application/json",
                        const juce::String& method = "POST")
    {
        return sendHttp (harness->port(), method, "/api/v1/bulk/prefetch?auth=" + token,
                         {"Content-Type: " + type}, body);
    }

    const juce::Uuid pack{"7a000000-0000-4000-8000-00000000aa01"};
    // A default juce::Uuid is random, so the catalogue cannot hold these three.
    const juce::Uuid text, midi, pad;
};
} // namespace

TEST_F (CorePreviewHandlersTest, aMasterOnDiskIsSentWhateverTheQualityAndWavConvertsOnlyOtherMasters)
{
    const auto wav = onDisk (kick, "RIFF master bytes");
    const auto aif = onDisk (pad, "FORM aiff bytes");
    // The converter reads this preview, because the text written as Pad.aif above is not audio it
    // could decode.
    cachePreview (pad, makeOggPreview());

    // The item is already a WAV, so even "wav=TRUE" leaves nothing to convert, and both routes
    // must agree on the same file each time.
    for (const char* query : {"", "quality=master", "quality=preview", "quality=other", "wav=TRUE"})
    {
        const auto reply = content (kick, query);
        EXPECT_EQ (reply.status, 200) << query;
        EXPECT_EQ (reply.contentType, "audio/x-wav") << query;
        EXPECT_EQ (reply.body.toString(), "RIFF master bytes") << query;
        EXPECT_EQ (pathAnswer (kick, query), wav.getFullPathName()) << query;
    }

    EXPECT_EQ (content (pad).body.toString(), "FORM aiff bytes");
    // Asking for WAV changes only the content: the path answer still names the AIFF master.
    EXPECT_EQ (pathAnswer (pad, "wav=true"), aif.getFullPathName());
    const auto converted = content (pad, "wav=true");
    EXPECT_EQ (converted.status, 200);
    EXPECT_TRUE (converted.startsWith ("RIFF")) << "the preview, as WAV";
    EXPECT_TRUE (requestsTo (itemFilePath (kick)).empty());
}

TEST_F (CorePreviewHandlersTest, twoClientsAskingForAnOwnedMasterShareOneDownload)
{
    auto* downloader = harness->context.cloudItemDownloader.get();
    // Sized before the threads start, since each thread keeps a reference to its own element.
    std::vector<BinaryReply> replies (2);
    std::vector<std::thread> clients;
    {
        // Both requests queue behind a claim of the test's own, so they meet for certain.
        const CoreCloudItemDownloader::ScopedItemClaim held (*downloader, kick.toDashedString());
        for (auto& reply : replies)
            clients.emplace_back ([&] { reply = content (kick, "quality=Master"); });
        // The claim is let go at the end of this block. Waiting for two queued claims first makes
        // sure that neither client could start early.
        ASSERT_TRUE (waitFor ([&] { return downloader->getNumberOfWaitingClaims() == 2; }));
    }
    for (auto& client : clients)
        client.join();

    const auto expected = devcloud::DevCloudCatalogue::itemAudio (*catalogueItem (kick));
    for (const auto& reply : replies)
    {
        EXPECT_EQ (reply.status, 200);
        EXPECT_EQ (reply.contentType, "audio/x-wav");
        EXPECT_EQ (reply.body, juce::MemoryBlock (expected.data(), expected.size()));
    }
    // Two complete replies from one transfer: the client whose turn comes second must not fetch
    // the file again.
    EXPECT_EQ (requestsTo (itemFilePath (kick)).size(), 1u);
    EXPECT_EQ (fileOf (kick).getSize(), (juce::int64) expected.size());
    EXPECT_EQ (pathAnswer (kick), fileOf (kick).getFullPathName());
}

TEST_F (CorePreviewHandlersTest, qualityDecidesBetweenMasterPreviewAndRefusal)
{
    // The item is not synced, so a master is refused with 406.
    const auto refused = call (strings, "content", "quality=master");
    EXPECT_EQ (refused.status, 406);
    EXPECT_EQ (refused.body, "User does not own sample and cannot therefore access it at this quality\r\n");

    // Without "quality" a shop item gets the noisy preview the server gives it.
    const auto shop = content (strings);
    EXPECT_EQ (shop.status, 200);
    const auto noisy = devcloud::DevCloudCatalogue::preview (*catalogueItem (strings), true);
    EXPECT_EQ (shop.body, juce::MemoryBlock (noisy.data(), noisy.size()));
    // The download also stays in the cache, under the noisy name.
    EXPECT_TRUE (Sv::getPreviewCachePathForHash (hashOf (strings), true).existsAsFile());

    // A preview of a file that is not audio is refused with 415, even though the item is owned.
    const auto textPreview = call (text, "path", "quality=preview");
    EXPECT_EQ (textPreview.status, 415);
    EXPECT_EQ (textPreview.body, "preview not possible for non-audio file\r\n");
    // Any other quality asks for the master, which the server does not know.
    const auto textMaster = call (text, "content", "quality=whatever");
    EXPECT_EQ (textMaster.status, 502);
    EXPECT_EQ (textMaster.body, "Master download failed\r\n");

    // A MIDI file is not audio: its master is sent; only "wav" leads it to the preview step.
    onDisk (midi, "MThd");
    EXPECT_EQ (content (midi).body.toString(), "MThd");
    // Earlier requests in this test did reach the cloud. Clearing the record lets the last check
    // say that the MIDI refusal caused no traffic at all.
    server.clearRecordedRequests();
    const auto midiWav = call (midi, "content", "wav=true");
    EXPECT_EQ (midiWav.status, 400);
    EXPECT_EQ (midiWav.body, "We do not allow the download of midi files through the local API\r\n");
    EXPECT_TRUE (server.getRecordedRequests().empty());
}

TEST_F (CorePreviewHandlersTest, aMissingPreviewIsDownloadedFirstAndItsFailuresAnswerTheirStatus)
{
    // The path route answers only after the download has finished, so the file can be checked at
    // once without polling.
    EXPECT_EQ (pathAnswer (snare), Sv::getPreviewCachePathForHash (hashOf (snare), false).getFullPathName());
    EXPECT_TRUE (Sv::getPreviewCachePathForHash (hashOf (snare), false).existsAsFile());

    // Answers on the web port break the transfer itself, while the one on the api port breaks the
    // step before it, the look-up of the link.
    server.setScriptedAnswer (devcloud::Port::web, previewPath (kick), answer (503, "down for maintenance"));
    server.setScriptedAnswer (devcloud::Port::web, previewPath (bass), answer (500, ""));
    server.setScriptedAnswer (devcloud::Port::api,
                              "/api/cloud_items/" + brass.toDashedString().toStdString() + "/preview.xml",
                              answer (404, "<error/>"));
    // A failed transfer is a 502 that passes the cloud's own text on, or a stock sentence if that
    // text is empty. A link that cannot be found is a 500.
    const struct
    {
        juce::Uuid item;
        int status;
        juce::String body;
    } cases[] = {
        {kick, 502, "down for maintenance"},
        {bass, 502, "No server output available"},
        {brass, 500, "Could not find link to preview"},
    };
    for (const auto& c : cases)
    {
        const auto reply = call (c.item, "content");
        EXPECT_EQ (reply.status, c.status) << c.body;
        EXPECT_EQ (reply.body, c.body + "\r\n");
    }

    // Even root cannot write below a plain file.
    const auto folder = harness->context.previewAgent->getCacheFolder();
    ASSERT_TRUE (folder.deleteRecursively());
    // With a file in the folder's place the download has nowhere to go, which gives a 500 of its
    // own.
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));
    const auto unstored = call (strings, "path");
    EXPECT_EQ (unstored.status, 500);
    EXPECT_EQ (unstored.body, "Could not store intermediary file\r\n");

    // Taken away last, because every case above needs the agent.
    harness->context.previewAgent.reset();
    const auto noAgent = call (strings, "content");
    EXPECT_EQ (noAgent.status, 503);
    EXPECT_EQ (noAgent.body, "Preview agent not ready\r\n");
}

TEST_F (CorePreviewHandlersTest, prefetchAnswersAtOnceWhenThereAndOtherwiseDownloadsOrQueues)
{
    onDisk (pad, "on disk");
    // 200 means the file is already there, and 204 that the request was accepted without waiting.
    EXPECT_EQ (call (pad, "prefetch", "quality=master").status, 200);

    // "block=True" holds the reply until the download is done, so the next line can look for the
    // file without waiting.
    const auto blocking = call (kick, "prefetch", "quality=master&block=True");
    EXPECT_EQ (blocking.status, 200) << blocking.body;
    EXPECT_TRUE (fileOf (kick).existsAsFile());

    EXPECT_EQ (call (snare, "prefetch", "quality=master").status, 204);
    // A 204 comes back before the transfer ends, so the file has to be polled for.
    EXPECT_TRUE (waitFor ([&] { return fileOf (snare).existsAsFile(); }));

    // The server refuses a master the account does not own; the route does not ask.
    const auto refused = call (strings, "prefetch", "quality=master&block=true");
    EXPECT_EQ (refused.status, 500);
    EXPECT_EQ (refused.body, "Failed to start download\r\n");

    // Audio without master quality: only a preview, and only for a synced item.
    EXPECT_EQ (call (bass, "prefetch").status, 204);
    // The unsynced item gets the same 204 although nothing is fetched for it, so the status alone
    // does not tell.
    EXPECT_EQ (call (brass, "prefetch").status, 204);
    EXPECT_TRUE (waitFor ([&] { return Sv::getPreviewCachePathForHash (hashOf (bass), false).existsAsFile(); }));
    EXPECT_FALSE (fileOf (bass).existsAsFile());
    // A request that must not happen cannot be waited for. The pause gives a wrongly queued
    // transfer time to show up in the record.
    juce::Thread::sleep (200);
    EXPECT_TRUE (requestsTo (previewPath (brass, true)).empty());
    EXPECT_TRUE (requestsTo (previewPath (brass)).empty());
}

TEST_F (CorePreviewHandlersTest, bulkPrefetchAnswersEachUuidInRequestOrderWithUnknownOnesLast)
{
    const auto unknown = juce::Uuid();
    // The requests below name kick, unknown, strings, snare. The answer keeps that order but moves
    // the unknown uuid to the end, and writes each uuid in lower case without dashes.
    const auto expected = nlohmann::json{
        {"results",
         {{{"uuid", kick.toString().toStdString()}, {"outcome", "completed"}},
          {{"uuid", strings.toString().toStdString()}, {"outcome", "rejected"}},
          {{"uuid", snare.toString().toStdString()}, {"outcome", "completed"}},
          {{"uuid", unknown.toString().toStdString()}, {"outcome", "noSuchUuid"}}}}};

    // Mixes dashed, plain and upper-case spellings, which must all lead to the same items.
    const auto byGet = harness->get ("/api/v1/bulk/prefetch?auth=" + token + "&uuid=" + kick.toDashedString() +
                                     "&uuid=" + unknown.toDashedString() + "&uuid=" + strings.toString() +
                                     "&uuid=" + snare.toString().toUpperCase());
    EXPECT_EQ (byGet.status, 200) << byGet.body;
    EXPECT_EQ (nlohmann::json::parse (byGet.body.toStdString(), nullptr, false), expected);
    EXPECT_TRUE (fileOf (kick).existsAsFile() && fileOf (snare).existsAsFile());

    // Both masters are on disk by now, and an item that is already there still counts as
    // "completed".
    const auto byPost =
        bulkPost ("{\"uuids\": [\"" + kick.toDashedString() + "\", \"" + unknown.toString() + "\", \"" +
                  strings.toDashedString() + "\", \"" + snare.toDashedString() + "\"]}");
    EXPECT_EQ (byPost.status, 200) << byPost.body;
    EXPECT_EQ (nlohmann::json::parse (byPost.body.toStdString(), nullptr, false), expected);

    juce::StringArray many;
    // Each uuid takes 35 characters with quotes and comma, so the body is about 350 kB. Every one
    // of them must get its own result.
    for (int i = 0; i < 10000; ++i)
        many.add ("\"" + juce::Uuid().toString() + "\"");
    const auto manyUnknown = bulkPost ("{\"uuids\": [" + many.joinIntoString (",") + "]}");
    EXPECT_EQ (manyUnknown.status, 200);
    const auto results = nlohmann::json::parse (manyUnknown.body.toStdString(), nullptr, false)["results"];
    ASSERT_EQ (results.size(), 10000u);
    EXPECT_EQ (results.back()["outcome"], "noSuchUuid");
}

TEST_F (CorePreviewHandlersTest, bulkPrefetchRefusesUnusableRequests)
{
    const auto uuids = "{\"uuids\": [\"" + kick.toDashedString() + "\"]}";
    // The type is compared without regard to case but must stand alone: "Application/JSON" gets as
    // far as the parser, while an added charset is refused. An empty array, a missing array and a
    // non-string element each have their own message.
    const struct
    {
        juce::String method, type, body, message;
    } cases[] = {
        {"POST", "text/plain", uuids, "Expected application/json Content-Type."},
        {"POST", "application/json; charset=utf-8", uuids, "Expected application/json Content-Type."},
        {"POST", "application/json", "", "No json content received."},
        {"POST", "Application/JSON", "{\"uuids\": [", "Malformed json content received."},
        {"POST", "application/json", "{\"ids\": []}", "json did not contain an array called 'uuids'"},
        {"POST", "application/json", "[1, 2]", "json did not contain an array called 'uuids'"},
        {"POST", "application/json", "{\"uuids\": \"x\"}", "json did not contain an array called 'uuids'"},
        {"POST", "application/json", "{\"uuids\": []}", "json array did not contain any 'uuids'"},
        {"POST", "application/json", "{\"uuids\": [\"" + kick.toString() + "\", 5]}",
         "Malformed json content received."},
        {"PUT", "application/json", uuids, "Expected GET with url params or POST with json."},
    };
    for (const auto& c : cases)
    {
        const auto reply = bulkPost (c.body, c.type, c.method);
        EXPECT_EQ (reply.status, 400) << c.method << " " << c.type << " " << c.body;
        EXPECT_EQ (reply.body, c.message + "\r\n") << c.body;
    }
    // The parameter is misspelt as "uid", so the request counts as having no uuids.
    const auto noParameter = harness->get ("/api/v1/bulk/prefetch?auth=" + token + "&uid=" + kick.toString());
    EXPECT_EQ (noParameter.status, 400);
    EXPECT_EQ (noParameter.body, "No uuid url params received for GET request.\r\n");

    // One byte over 16 MiB, which is 16777217 bytes. The body is not JSON either, so the 413 shows
    // that size is checked before content.
    const auto tooLarge = bulkPost (juce::String::repeatedString ("x", 16 * 1024 * 1024 + 1));
    EXPECT_EQ (tooLarge.status, 413);
    // Several refused requests named this valid item, and none of them may have started its
    // download.
    EXPECT_TRUE (requestsTo (itemFilePath (kick)).empty());
}

// Covers the three ways a transfer can be waited for: a client asking for content, a bulk request,
// and a thread of the prefetch pool.
TEST_F (CorePreviewHandlersTest, aStopAnswersEveryRequestWaitingForAStalledTransfer)
{
    const auto stall = stalledFile();
    for (const auto& uuid : {kick, snare, bass})
        server.setScriptedAnswer (devcloud::Port::web, itemFilePath (uuid), stall);

    // Written by the client threads and read only after both are joined.
    HttpReply master, bulk;
    std::thread masterClient ([&] { master = call (kick, "content", "quality=master"); });
    std::thread bulkClient ([&] {
        bulk = harness->get ("/api/v1/bulk/prefetch?auth=" + token + "&uuid=" + snare.toString());
    });
    // Returns at once and leaves the stalled transfer to the pool, so it needs no client thread.
    EXPECT_EQ (call (bass, "prefetch", "quality=master").status, 204);
    // Stopping earlier could catch a request before its transfer began, so all three must have
    // reached the cloud first.
    ASSERT_TRUE (waitFor ([&] {
        return requestsTo (itemFilePath (kick)).size() + requestsTo (itemFilePath (snare)).size() +
                   requestsTo (itemFilePath (bass)).size() ==
               3;
    }));
    juce::Thread::sleep (100);

    // Both time limits below count from here, just before the stop.
    const auto started = juce::Time::getMillisecondCounter();
    harness->api().markStopping();
    masterClient.join();
    bulkClient.join();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 3000u);
    // The content route reports the broken transfer as a 502, while the bulk route still gives a
    // result per item, marked "cancelled".
    EXPECT_EQ (master.status, 502);
    EXPECT_EQ (nlohmann::json::parse (bulk.body.toStdString(), nullptr, false)["results"][0]["outcome"],
               "cancelled");

    // Destroying the routes joins the prefetch pool, whose transfer ended too.
    harness->removeRouteTable();
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 5000u);
    // Let go only now, so everything above had to end while the cloud was still hanging.
    server.releaseStalls();
}

TEST_F (CorePreviewHandlersTest, thePrefetchPoolHasFourThreadsAndQueuesAnItemOnce)
{
    int poolThreads = 0;
    // Linux lists each thread of the process as a folder here, with its name in "comm". The kernel
    // cuts names to 15 characters, so the 12 of this prefix leave three for what follows.
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        poolThreads += task.getChildFile ("comm").loadFileAsString().startsWith ("sv prefetch ") ? 1 : 0;
    // No request has been sent yet, so the threads must exist as soon as the routes do.
    EXPECT_EQ (poolThreads, CorePrefetchItemHandler::numPoolThreads);

    const auto stall = stalledFile();
    server.setScriptedAnswer (devcloud::Port::web, itemFilePath (kick), stall);
    // Every repeat gets the same 204, so a client cannot see that its item was already queued.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (call (kick, "prefetch", "quality=master").status, 204);
    ASSERT_TRUE (waitFor ([&] { return requestsTo (itemFilePath (kick)).size() == 1; }));
    // The stalled transfer holds one thread and three are free, so a repeat that had been queued
    // would reach the cloud within this pause.
    juce::Thread::sleep (200);
    EXPECT_EQ (requestsTo (itemFilePath (kick)).size(), 1u);
    // Ends the hanging transfer before the fixture is taken down.
    server.releaseStalls();
}

// This fixture starts with no services attached, so one test can show which missing service each
// route names first.
TEST_F (PluginRoutesTest, fileAndImageRoutesAnswer503UntilTheirServicesStart)
{
    const auto item = fixture.file ("snare2.wav").getUuid().toDashedString(); // synced, not on disk
    const juce::String database = "Database not ready", downloader = "Downloader not ready",
                       images = "Database, image cache or product image lookup not started yet";
    // Bulk prefetch asks for the downloader straight away, while the single-item routes name the
    // database first.
    const std::pair<juce::String, juce::String> withoutServices[] = {
        {"/api/v1/item/" + item + "/path", database},
        {"/api/v1/item/" + item + "/content", database},
        {"/api/v1/item/" + item + "/prefetch", database},
        {"/api/v1/bulk/prefetch?uuid=" + item, downloader},
        {"/api/v1/item/" + item + "/image", images},
        {"/api/v1/item/" + item + "/imgpath", images},
        {"/api/v1/product/1/image", "Product image lookup not started yet"},
        {"/api/v1/product/1/imgpath", "Product image lookup not started yet"},
        {"/api/v1/collection/" + item + "/image", "Collections not started yet"},
        {"/api/v1/collection/" + item + "/imgpath", "Collections not started yet"},
    };
    // Generic because the two tables have different lengths, ten and five entries, and each is
    // passed as an array of its own type.
    const auto expect503 = [this] (const auto& cases)
    {
        for (const auto& [path, message] : cases)
        {
            const auto reply = get (path);
            EXPECT_EQ (reply.status, 503) << path;
            EXPECT_EQ (reply.body, message + "\r\n") << path;
        }
    };
    expect503 (withoutServices);

    fixture.attachTo (harness.context);
    // With the library attached, the quality decides what is missed next: a master needs the
    // downloader, anything else for this audio item needs the preview agent.
    const std::pair<juce::String, juce::String> withTheLibrary[] = {
        {"/api/v1/item/" + item + "/content?quality=master", downloader},
        {"/api/v1/item/" + item + "/prefetch?quality=master", downloader},
        {"/api/v1/bulk/prefetch?uuid=" + item, downloader},
        {"/api/v1/item/" + item + "/path", "Preview agent not ready"},
        {"/api/v1/item/" + item + "/prefetch", "Preview agent not ready"},
    };
    expect503 (withTheLibrary);
}
