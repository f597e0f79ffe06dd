// The plug-in API: 20 concurrent clients each making 1,000 authenticated requests to a
// trivial route (a new connection per request, as CivetWeb closes it after each answer),
// handshakes one after another, the token look-up with 10,000 sessions, the WAV
// transcoding of a 14-minute stereo 44.1 kHz file (time and the growth of peak memory), and
// the item and tag routes over a library of 100,000 files: searchbysha, tags/used with
// populateTree, the children of a folder of 10,000 files and item info (p50 and p99); the
// file and picture routes: a 14-minute stereo Ogg preview sent as WAV by the content route
// (time and peak memory growth), a 3000 x 3000 JPEG cover re-encoded as PNG by the product
// image route, and a bulk prefetch of 500 items whose downloads each take 50 ms.
#include "3rdPartyApi/Core3rdPartyApiHandlers.h"
#include "3rdPartyApi/LocalApi.h"
#include "3rdPartyApi/LocalApiChallenge.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "3rdPartyApi/LocalApiUrlHandler.h"
#include "3rdPartyApi/PluginClientTable.h"
#include "Databases/Items/CloudItem.h"
#include "Databases/LocalSampleDatabase.h"
#include "Databases/Sqlite/SqlScopedTransaction.h"
#include "Startup/CoreContext.h"
#include "SvAttribs.h"
#include "Tags/CommonTag.h"
#include "Tags/OfflineTagManagerApi.h"
#include "Tags/TagManager.h"

#include "BenchDevCloudSignIn.h"
#include "DevCloudCatalogue.h"
#include "Databases/Sqlite/SqlScopedStatement.h"
#include "Databases/Products/ProductInformationDatabase.h"
#include "ImageHandling/ProductImageFileLookup.h"
#include "LatencyCounters.h"
#include "LoopbackRequest.h"
#include "Previews/SvPreviewCachePaths.h"
#include "PrivateBenchmarkHome.h"
#include "ServerApi/CoreApi.h"
#include "ServerApi/CoreCloudItemDownloader.h"
#include "Settings/SvOptions.h"
#include "SvOptionKeys.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <chrono>
#include <random>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace
{
juce::File benchHome;
// The same pair goes into the client table file and into the token calculation, so the server and
// the benchmark must both take it from here.
const char* const clientId = "elektron";
const char* const secret = "Elektron4Sec";

struct Ping : LocalApiUrlHandler
{
    void handleRequest (const LocalApiRequest&, LocalApiResponse& response, LocalApiSession&, SvLogger&) override
    {
        response.sendSimpleResponse (200, {}, "pong");
    }
};

/** A server on free ports with the ping route and a client secret. */
struct ApiUnderTest
{
    // The client table is written before the LocalApi is built, so the secret is on disk whenever
    // the API reads it. The file mode leaves access to the owner alone.
    explicit ApiUnderTest (LocalApi::Options options = {})
    {
        const auto file = PluginClientTable::getDefaultFile();
        file.replaceWithText (juce::String ("{\"") + clientId + "\":\"" + secret + "\"}");
        ::chmod (file.getFullPathName().toRawUTF8(), 0600);
        api = std::make_unique<LocalApi> (port, freeLoopbackPort(), options);
        api->addRouteHandler ("/api/v1/ping$", std::make_unique<Ping>());
        // Set only after the ping route has been added, so that the API is not marked ready with
        // its route still absent.
        api->routesReady = true;
    }

    // Asks the auth route for a random string and combines it with the secret to form the token,
    // as a plug-in would. An empty result means that the handshake failed.
    std::string handshakeToken() const
    {
        const auto answer = requestOnLoopback (port, "/api/v1/auth?plug=" + std::string (clientId) + "&instance=1");
        const auto body = answer.substr (answer.find ("\r\n\r\n") + 4);
        // With exceptions turned off, a body that is not JSON gives a discarded value, which the
        // is_object test below turns into an empty token.
        const auto json = nlohmann::json::parse (body, nullptr, false);
        if (! json.is_object())
            return {};
        return LocalApiChallenge::tokenFor (juce::String (json["randomString"].get<std::string>()), secret)
            .toStdString();
    }

    // Set by its own initialiser before the constructor body runs, so it already has a value when
    // the LocalApi is built on it.
    const int port = freeLoopbackPort();
    std::unique_ptr<LocalApi> api;
};

void BM_TwentyClientsAuthenticatedRequests (benchmark::State& state)
{
    ApiUnderTest server;
    // One handshake outside the timed part gives the token that all twenty clients share.
    const auto path = "/api/v1/ping?auth=" + server.handshakeToken();
    constexpr int clients = 20, perClient = 1000;
    std::vector<std::vector<double>> allLatencies;
    int failures = 0;

    for (auto _ : state)
    {
        // Each thread writes only to its own slot, and both outer vectors have their full size
        // before a thread starts. The threads therefore need no lock; growing either vector while
        // they run would break that.
        std::vector<std::vector<double>> perThread (clients);
        std::vector<int> failed (clients, 0);
        // Taken before the threads are created and read again after the last join, so the
        // iteration time covers starting and joining them as well as the 20 x 1,000 requests.
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back (
                [&, c]
                {
                    for (int i = 0; i < perClient; ++i)
                    {
                        const auto t0 = std::chrono::steady_clock::now();
                        const auto answer = requestOnLoopback (server.port, path);
                        // rfind with position 0 tests only whether the answer begins with the text
                        // and does not scan the body. A failed request is counted but leaves no
                        // latency.
                        if (answer.rfind ("HTTP/1.1 200", 0) != 0)
                            ++failed[(size_t) c];
                        else
                            perThread[(size_t) c].push_back (
                                std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0)
                                    .count());
                    }
                });
        // The results may be read only after the joins, which make the threads' writes visible
        // here.
        for (auto& thread : threads)
            thread.join();
        // Required by UseManualTime in the registration: the reported time is this value and not
        // the library's own clock.
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        allLatencies.insert (allLatencies.end(), perThread.begin(), perThread.end());
        for (int c = 0; c < clients; ++c)
            failures += failed[(size_t) c];
    }

    reportLatencies (state, allLatencies, failures);
}

// Each iteration covers the auth request, the parsing of its answer and the calculation of the
// token on the client's side.
void BM_Handshakes (benchmark::State& state)
{
    ApiUnderTest server;
    int failures = 0;
    for (auto _ : state)
        if (server.handshakeToken().empty())
            ++failures;
    state.SetItemsProcessed (state.iterations());
    state.counters["failed"] = failures;
}

void BM_TokenLookupWithTenThousandSessions (benchmark::State& state)
{
    LocalApi::Options options;
    // Both limits must exceed the 10,000 sessions added below, because every one of them belongs
    // to the same client.
    options.maxSessions = options.maxSessionsPerClient = 20000;
    ApiUnderTest server (options);
    std::vector<juce::String> tokens;
    for (int i = 0; i < 10000; ++i)
    {
        // Tokens are derived locally and their sessions added directly, which spares the set-up
        // 10,000 HTTP handshakes.
        tokens.push_back (LocalApiChallenge::tokenFor (LocalApiChallenge::make(), secret));
        server.api->addSession (tokens.back(), clientId, "Elektron");
    }

    size_t next = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (server.api->getSessionForToken (tokens[next]));
        // 7919 is prime and does not divide 10,000, so the steps reach every token before one
        // repeats: 0, 7919, 5838 and so on. The look-ups thus do not follow the order of
        // insertion.
        next = (next + 7919) % tokens.size();
    }
    state.SetItemsProcessed (state.iterations());
    // Read back from the API, so the counter shows how many sessions it really holds.
    state.counters["sessions"] = server.api->getNumSessions();
}

// On Linux ru_maxrss is in KiB and is the high-water mark of the whole process, which never falls.
// A step that stays below an earlier peak therefore shows no growth, and the order in which
// benchmarks run affects the result.
long peakResidentKiB()
{
    rusage usage{};
    ::getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_SendAsWavFourteenMinutesStereo (benchmark::State& state)
{
    const auto file = benchHome.getChildFile ("fourteen-minutes.wav");
    constexpr double rate = 44100.0;
    // 44,100 x 60 x 14 = 37,044,000 frames; at two channels of two bytes that is about 148 MB of
    // samples.
    const juce::int64 frames = (juce::int64) (rate * 60 * 14);
    {
        // The writer owns the raw stream. Leaving this block destroys the writer, which completes
        // the WAV header and closes the file; transcoding inside the block would read an
        // unfinished file.
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
        juce::AudioBuffer<float> block (2, 65536);
        for (int s = 0; s < block.getNumSamples(); ++s)
            block.setSample (0, s, 0.25f * std::sin ((float) s * 0.01f)), block.setSample (1, s, 0.0f);
        // The same block is written again and again, and the last write is cut to what remains:
        // after 565 full blocks of 65,536 frames, 16,160 are left.
        for (juce::int64 done = 0; done < frames; done += block.getNumSamples())
            writer->writeFromAudioSampleBuffer (block, 0,
                                                (int) juce::jmin ((juce::int64) block.getNumSamples(), frames - done));
    }

    // Taken after the test file is finished, so that writing it is not counted as growth.
    const auto peakBefore = peakResidentKiB();
    size_t bytes = 0;
    // Only the size outlives the statement; the block itself is freed at once.
    for (auto _ : state)
        bytes = transcodeAudioFileToWavBlock (file).getSize();
    state.counters["wav_MB"] = (double) bytes / 1e6;
    state.counters["peak_growth_MB"] = (double) (peakResidentKiB() - peakBefore) / 1024.0;
    file.deleteFile();
}


/** A library of 100,000 files in the route table: 90 folders of 1,000 files and one of
    10,000, each file with a fingerprint (one shared by two files) and one of 300 leaf tags
    three levels deep. Built once, on first use, and kept for every benchmark of the program. */
struct LibraryUnderTest
{
    static constexpr int files = 100000, bigFolderFiles = 10000, leafTags = 300;

    // Creates the database, the tags and the files, and only then the route handlers, which get a
    // context that is already filled. A failure throws out of instance() and leaves shared null,
    // so the next call tries again.
    LibraryUnderTest()
    {
        auto database = std::unique_ptr<LocalSampleDatabase>();
        const auto opened = LocalSampleDatabase::create (database, benchHome.getChildFile ("bench-library.db"), true);
        if (opened.failed())
            throw std::runtime_error (opened.getErrorMessage().toStdString());
        library = std::move (database);
        auto tagManager = std::make_unique<svsdk::TagManager> (tagApi, juce::File(), nullptr);
        std::vector<juce::Uuid> leaves;
        for (int top = 0; top < 10; ++top)
        {
            // A default-constructed juce::Uuid is a new random id, not a null one. The tag, folder
            // and file ids here rely on that and so differ from run to run.
            const juce::Uuid topId;
            tagManager->addTagToMemoryCache ({topId, CommonTag::rootTagId, "Top " + juce::String (top), juce::Colours::red, true}, false);
            for (int middle = 0; middle < 3; ++middle)
            {
                const juce::Uuid middleId;
                tagManager->addTagToMemoryCache ({middleId, topId, "Middle " + juce::String (middle), juce::Colours::red, true}, false);
                // 10 top tags x 3 middle tags x 10 leaves gives the 300 leaf tags; the 30 is the
                // number of middle tags.
                for (int leaf = 0; leaf < leafTags / 30; ++leaf)
                {
                    // Adds a random id, and the size after it gives the name, so the leaves run
                    // from "Leaf 1" to "Leaf 300".
                    leaves.emplace_back();
                    tagManager->addTagToMemoryCache ({leaves.back(), middleId, "Leaf " + juce::String (leaves.size()), juce::Colours::red, true}, false);
                }
            }
        }

        // The fixed seed gives the same fingerprints on each run.
        std::mt19937 random (7);
        // One transaction spans all the inserts, so SQLite need not commit each of them
        // separately. It lasts until the constructor ends, which is before instance() hands the
        // library to a benchmark.
        SqlScopedTransaction transaction (library->getDatabase());
        int made = 0;
        // Folder 0 takes 10,000 files and folders 1 to 90 take 1,000 each, which adds up to
        // 100,000. made runs on across the folders and is also each file's index in hashes and
        // uuids.
        for (int folder = 0; made < files; ++folder)
        {
            const juce::Uuid folderId;
            library->insertItem ("Folder " + juce::String (folder), 0, LocalSampleDatabase::rootDirUuid, folderId, true, 0x1);
            const int count = folder == 0 ? bigFolderFiles : 1000;
            if (folder == 0)
                bigFolder = folderId;
            for (int i = 0; i < count && made < files; ++i, ++made)
            {
                const juce::Uuid fileId;
                library->insertItem ("file " + juce::String (made) + ".wav", 120, folderId, fileId, false, 0x201);
                CloudItem file (library.get(), fileId);
                juce::MemoryBlock hash (32);
                for (size_t b = 0; b < 32; ++b)
                    hash[b] = (char) (random() & 0xff);
                // File 1 takes the fingerprint of file 0, the one duplicate made on purpose. Its
                // random bytes are drawn all the same, so later fingerprints do not depend on this
                // exception. Group size 0 gives 64 hex digits without spaces.
                const auto hex = made == 1 ? hashes.front() : juce::String::toHexString (hash.getData(), 32, 0);
                file.setAttribute (SvAttribs::sha256, hex);
                // The files go round the leaves in turn: files 0 and 300 share a leaf. Each leaf
                // ends up with 333 or 334 files, so no tag is unused.
                file.setTag (leaves[(size_t) made % leaves.size()]);
                hashes.push_back (hex);
                uuids.push_back (fileId);
            }
        }
        context.database = library;
        context.tagManager = std::move (tagManager);
        // The handlers are built once the database and tag manager are in the context.
        routes = std::make_unique<Core3rdPartyApiHandlers> (*server.api, context);
        token = server.handshakeToken();
    }

    // The handlers go first, as they were built on the API. The API is then reset by hand, because
    // server is declared before context and would otherwise outlive the database and tag manager
    // that its routes work with.
    ~LibraryUnderTest()
    {
        routes.reset();
        server.api.reset();
    }

    std::string get (const std::string& path) const
    {
        // The token becomes the first query parameter or a further one, depending on whether the
        // path already has a query.
        return requestOnLoopback (server.port, path + (path.find ('?') == std::string::npos ? "?auth=" : "&auth=") + token);
    }

    // The first call pays for building the whole library, so it has to come before a timing loop.
    // requestEach does this for the benchmarks that do not call it themselves.
    static LibraryUnderTest& instance()
    {
        if (shared == nullptr)
            shared = std::make_unique<LibraryUnderTest>();
        return *shared;
    }

    // A resettable pointer and not a function-local static, so that main can arrange for the
    // library to be destroyed before static destruction begins.
    inline static std::unique_ptr<LibraryUnderTest> shared;

    // Declared first and so destroyed last, after the tag manager in context that was built on it.
    svtest::OfflineTagManagerApi tagApi;
    ApiUnderTest server;
    CoreContext context;
    std::shared_ptr<LocalSampleDatabase> library;
    std::unique_ptr<Core3rdPartyApiHandlers> routes;
    std::string token;
    juce::Uuid bigFolder;
    std::vector<juce::String> hashes;
    std::vector<juce::Uuid> uuids;
};

/** Requests of the paths one after another, with their latencies and failures reported. */
void requestEach (benchmark::State& state, const std::function<std::string (int64_t)>& pathFor)
{
    auto& library = LibraryUnderTest::instance();
    // reportLatencies takes one list for each client; here a single client makes all the requests.
    std::vector<std::vector<double>> latencies (1);
    int failures = 0;
    int64_t next = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        // next counts the iterations from 0, so pathFor can choose a path by its number. Building
        // the path falls inside the measured latency, so pathFor should stay cheap.
        const auto answer = library.get (pathFor (next++));
        latencies[0].push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count());
        if (answer.rfind ("HTTP/1.1 200", 0) != 0)
            ++failures;
        benchmark::DoNotOptimize (answer);
    }
    reportLatencies (state, latencies, failures);
}

void BM_SearchByShaOnOneHundredThousandFiles (benchmark::State& state)
{
    auto& library = LibraryUnderTest::instance();
    requestEach (state, [&] (int64_t i) {
        // Strides through the fingerprints as 0, 7919, 15838 and so on, so neighbouring requests
        // do not ask for neighbouring rows. Request 0 asks for the fingerprint that two files
        // share.
        const auto& hash = library.hashes[(size_t) (i * 7919) % library.hashes.size()];
        // Even requests send the fingerprint in lower case, as it was stored, and odd ones in
        // upper case, so both spellings have to be found to avoid failures.
        return "/api/v1/searchbysha?sha=" + (i % 2 == 0 ? hash : hash.toUpperCase()).toStdString();
    });
}

void BM_UsedTagsWithTreeOnOneHundredThousandFiles (benchmark::State& state)
{
    requestEach (state, [] (int64_t) { return std::string ("/api/v1/tags/used?populateTree=true"); });
}

void BM_ChildrenOfTenThousandFiles (benchmark::State& state)
{
    auto& library = LibraryUnderTest::instance();
    // Built once, outside the timing. The lambda below may hold it by reference because
    // requestEach returns before it goes out of scope.
    const auto path = "/api/v1/item/" + library.bigFolder.toDashedString().toStdString() + "/children";
    requestEach (state, [&] (int64_t) { return path; });
}

void BM_ItemInfoOnOneHundredThousandFiles (benchmark::State& state)
{
    auto& library = LibraryUnderTest::instance();
    requestEach (state, [&] (int64_t i) {
        // 7919 shares no factor with 100,000, so the 2,000 registered requests ask for 2,000
        // different files.
        return "/api/v1/item/" + library.uuids[(size_t) (i * 7919) % library.uuids.size()].toDashedString().toStdString() + "/info";
    });
}

// UseManualTime goes with the SetIterationTime call in the benchmark. One iteration is enough, as
// it already holds 20,000 requests.
BENCHMARK (BM_TwentyClientsAuthenticatedRequests)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Handshakes)->Iterations (2000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TokenLookupWithTenThousandSessions)->Unit (benchmark::kMicrosecond);
// Registered before the library benchmarks, which build the 100,000 files on first use. Run after
// them, it would start from a higher peak and could hide its own growth.
BENCHMARK (BM_SendAsWavFourteenMinutesStereo)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SearchByShaOnOneHundredThousandFiles)->Iterations (500)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_UsedTagsWithTreeOnOneHundredThousandFiles)->Iterations (50)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ChildrenOfTenThousandFiles)->Iterations (20)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ItemInfoOnOneHundredThousandFiles)->Iterations (2000)->Unit (benchmark::kMicrosecond);

/** One request on a fresh connection whose answer is counted, not kept, so that the client
    adds nothing to the peak memory measured: the status line and the number of bytes. */
std::pair<std::string, size_t> requestCounting (int port, const std::string& pathAndQuery)
{
    std::string head;
    size_t bytes = 0;
    exchangeOnLoopback (port, "GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                 [&] (const char* data, size_t size)
                 {
                     // The size is tested before appending, so head holds at most 63 + 64 = 127
                     // bytes: enough for the status line, however long the answer is.
                     if (head.size() < 64)
                         head.append (data, std::min<size_t> (size, 64));
                     // Counts everything received, so the total includes the status line and the
                     // headers.
                     bytes += size;
                 });
    // Without a line end, find gives npos and the whole head is returned. An empty answer gives an
    // empty status, which the callers' comparison with the 200 line rejects.
    return {head.substr (0, head.find ("\r\n")), bytes};
}

/** The route table over a context of the benchmark's choosing, on free ports. */
struct RoutesUnderTest
{
    // Puts only the database into the context. A benchmark adds whatever else its route needs and
    // then calls start().
    explicit RoutesUnderTest (const juce::String& libraryName)
    {
        std::unique_ptr<LocalSampleDatabase> database;
        const auto opened = LocalSampleDatabase::create (database, benchHome.getChildFile (libraryName), true);
        if (opened.failed())
            throw std::runtime_error (opened.getErrorMessage().toStdString());
        library = std::move (database);
        context.database = library;
    }

    // Must come after the context is filled and the test data written, because the handlers are
    // built from the context here. Until then token is empty and withToken gives unauthenticated
    // paths.
    void start()
    {
        routes = std::make_unique<Core3rdPartyApiHandlers> (*server.api, context);
        token = server.handshakeToken();
    }

    // The handlers go before the API, and the API before the context, which is declared after
    // server. This also holds when start() was never called, since resetting an empty pointer does
    // nothing.
    ~RoutesUnderTest()
    {
        routes.reset();
        server.api.reset();
    }

    // Without a uuid argument the file gets a new random one, which is returned so that the caller
    // can build the item's path. The row is inserted before the fingerprint is set on it.
    juce::Uuid addFile (const juce::Uuid& folder, const juce::String& name, const juce::String& hash,
                        const juce::Uuid& uuid = juce::Uuid())
    {
        library->insertItem (name, 0, folder, uuid, false, 0x1);
        CloudItem (library.get(), uuid).setAttribute (SvAttribs::sha256, hash);
        return uuid;
    }

    std::string withToken (const std::string& path) const
    {
        return path + (path.find ('?') == std::string::npos ? "?auth=" : "&auth=") + token;
    }

    ApiUnderTest server;
    CoreContext context;
    std::shared_ptr<LocalSampleDatabase> library;
    std::unique_ptr<Core3rdPartyApiHandlers> routes;
    std::string token;
};

void BM_ContentAsWavOfAFourteenMinuteOggPreview (benchmark::State& state)
{
    RoutesUnderTest routes ("preview-library.db");
    // 32 copies of "ab" give 64 hex digits, the length of a SHA-256. The same value goes into the
    // item's attribute and into the preview path, and that ties the two together.
    const auto hash = juce::String::repeatedString ("ab", 32);
    juce::Uuid uuid;
    {
        SqlScopedTransaction transaction (routes.library->getDatabase());
        uuid = routes.addFile (LocalSampleDatabase::rootDirUuid, "long.wav", hash);
    }
    const auto preview = Sv::getPreviewCachePathForHash (hash, false);
    preview.getParentDirectory().createDirectory();
    {
        constexpr double rate = 44100.0;
        const juce::int64 frames = (juce::int64) (rate * 60 * 14);
        // As with the WAV file, the writer owns the stream, and the end of the block finishes and
        // closes the preview before a request can read it.
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::OggVorbisAudioFormat().createWriterFor (
            new juce::FileOutputStream (preview), rate, 2, 16, {}, 0));
        juce::AudioBuffer<float> block (2, 65536);
        // Both channels carry a tone, each at its own frequency, so the encoder has two real
        // signals to store.
        for (int s = 0; s < block.getNumSamples(); ++s)
            block.setSample (0, s, 0.25f * std::sin ((float) s * 0.01f)), block.setSample (1, s, 0.1f * std::sin ((float) s * 0.03f));
        for (juce::int64 done = 0; done < frames; done += block.getNumSamples())
            writer->writeFromAudioSampleBuffer (block, 0,
                                                (int) juce::jmin ((juce::int64) block.getNumSamples(), frames - done));
    }
    routes.start();
    const auto path = routes.withToken ("/api/v1/item/" + uuid.toDashedString().toStdString() + "/content?wav=true");

    // The server runs in this same process, so its memory shows up in this figure. The baseline is
    // taken after the Ogg encoding, which would otherwise count as growth.
    const auto peakBefore = peakResidentKiB();
    std::pair<std::string, size_t> answer;
    for (auto _ : state)
        answer = requestCounting (routes.server.port, path);
    // Checks the last answer after the loop, and an error page cannot pass for a small WAV.
    if (answer.first != "HTTP/1.1 200 OK")
        state.SkipWithError (("the content route answered " + answer.first).c_str());
    state.counters["ogg_MB"] = (double) preview.getSize() / 1e6;
    state.counters["wav_MB"] = (double) answer.second / 1e6;
    state.counters["peak_growth_MB"] = (double) (peakResidentKiB() - peakBefore) / 1024.0;
    preview.deleteFile();
}

void BM_ProductImageAsPngOfA3000SquareJpegCover (benchmark::State& state)
{
    RoutesUnderTest routes ("cover-library.db");
    const auto pid = std::make_unique<ProductInformationDatabase> (benchHome.getChildFile ("cover-pid.db"));
    const juce::String address ("http://127.0.0.1:9/covers/1.jpg"); // never fetched: the cache holds it
    for (const auto& sql : {juce::String ("create table products (id INTEGER UNIQUE, enabled INTEGER, coverImageUrl TEXT)"),
                            "insert into products values (1, 1, '" + address + "')"})
    {
        // A prepared statement does nothing until it is stepped. The loop runs it until it is done
        // or a step fails; neither statement returns rows of interest.
        SqlScopedStatement statement (pid->getDatabase(), sql);
        while (statement->step() && ! statement->isDone())
        {
        }
    }
    routes.context.productImages = std::make_unique<ProductImageFileLookup> (*pid);
    {
        // The scope frees the uncompressed picture, 3000 x 3000 x 3 bytes or about 27 MB, and
        // closes the JPEG file before the first request.
        juce::Image cover (juce::Image::RGB, 3000, 3000, true);
        juce::Graphics g (cover);
        // A gradient gives the encoders changing pixels; a flat colour would compress to almost
        // nothing.
        g.setGradientFill (juce::ColourGradient (juce::Colours::teal, 0, 0, juce::Colours::orange, 3000, 3000, false));
        g.fillAll();
        // The path is asked of the cache that belongs to the look-up, so the file lies where that
        // cache expects this address.
        const auto file = routes.context.productImages->getRemoteImageCache().getCacheFileForUrl (SvURL (address));
        file.getParentDirectory().createDirectory();
        juce::FileOutputStream out (file);
        // A juce::FileOutputStream opens an existing file at its end, so going back to 0 and
        // truncating replaces old content instead of appending to it.
        out.setPosition (0);
        out.truncate();
        juce::JPEGImageFormat().writeImageToStream (cover, out);
    }
    routes.start();
    const auto path = routes.withToken ("/api/v1/product/1/image");

    std::vector<std::vector<double>> latencies (1);
    int failures = 0;
    size_t bytes = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        const auto answer = requestCounting (routes.server.port, path);
        latencies[0].push_back (std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0).count());
        failures += answer.first == "HTTP/1.1 200 OK" ? 0 : 1;
        bytes = answer.second;
    }
    reportLatencies (state, latencies, failures);
    state.counters["png_MB"] = (double) bytes / 1e6;
    // pid is declared after routes and is therefore destroyed first. Dropping the look-up here
    // keeps it from outliving the database it was built on.
    routes.context.productImages.reset();
}

void BM_BulkPrefetchOfFiveHundredItemsWithFiftyMsDownloads (benchmark::State& state)
{
    auto& cloud = getBenchDevCloud();
    const auto libraryFolder = benchHome.getChildFile ("Bulk Library");
    // The folder and user name are set before the client, the downloader and the routes are
    // created.
    Sv::getAppOptions().setOption (Sv::optionLibraryFolderLocation, libraryFolder.getFullPathName());
    Sv::getAppOptions().setOption (Sv::optionUsername, devCloudUsername);
    CoreApi api;
    configureForDevCloud (api);
    if (api.authenticate() != CoreOAuthToken::success)
    {
        state.SkipWithError ("cannot sign in to the development cloud");
        return;
    }

    // Declared after api, so it is destroyed first; its context holds a plain pointer to api.
    RoutesUnderTest routes ("bulk-library.db");
    routes.context.api = &api;
    routes.context.cloudItemDownloader = std::make_unique<CoreCloudItemDownloader> (api, true);
    const auto& catalogue = cloud.getCatalogueRoutes().getCatalogue();
    std::string body = "{\"uuids\": [";
    int count = 0;
    {
        SqlScopedTransaction transaction (routes.library->getDatabase());
        const juce::Uuid pack;
        routes.library->insertItem ("Series", 0, LocalSampleDatabase::rootDirUuid, pack, true, 0x1);
        for (const auto& item : catalogue.items)
        {
            // Takes the first 500 items of the series product and passes over the rest. A smaller
            // catalogue gives fewer, which the items counter then shows.
            if (item.productId != catalogue.seriesProductId || count == 500)
                continue;
            // The library item gets the cloud item's own uuid, so the ids in the request body
            // match on both sides.
            routes.addFile (pack, juce::String (item.name), juce::String (item.fingerprint), juce::Uuid (juce::String (item.uuid)));
            devcloud::ScriptedAnswer slow;
            slow.body = devcloud::DevCloudCatalogue::itemAudio (item);
            // One after another, 500 such answers would take at least 25 seconds. A shorter
            // iteration shows how far the downloads overlap.
            slow.delayMs = 50;
            cloud.setScriptedAnswer (devcloud::Port::web, "/cloud/items/" + item.uuid + ".wav", slow);
            // count chooses the separator and is advanced in the same expression: no comma before
            // the first uuid, one before each later one.
            body += (count++ == 0 ? "\"" : ", \"") + item.uuid + "\"";
        }
    }
    body += "]}";
    routes.start();

    int completed = 0;
    for (auto _ : state)
    {
        const auto answer = exchangeOnLoopback (routes.server.port, "POST " + routes.withToken ("/api/v1/bulk/prefetch") +
                                                              " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                                                              "Content-Length: " + std::to_string (body.size()) + "\r\n\r\n" + body);
        // Without a blank line, npos + 4 wraps round to 3. The min keeps the start within a
        // shorter answer, where substr would throw, and the parse then gives a non-object that is
        // reported below.
        const auto json = nlohmann::json::parse (answer.substr (std::min (answer.size(), answer.find ("\r\n\r\n") + 4)),
                                                 nullptr, false);
        // Reset in each iteration, so the counter shows the last request and not a sum; it should
        // equal items.
        completed = 0;
        if (! json.is_object())
            state.SkipWithError (("the bulk route answered " + answer.substr (0, 200)).c_str());
        else
            for (const auto& result : json["results"])
                completed += result.value ("outcome", "") == "completed" ? 1 : 0;
    }
    state.counters["items"] = count;
    state.counters["completed"] = completed;
    // Taken down from the user to the used: the handlers, then the downloader, which was built on
    // api, and last the folder on disk. The later reset in the destructor of routes finds nothing
    // left to do.
    routes.routes.reset();
    routes.context.cloudItemDownloader.reset();
    libraryFolder.deleteRecursively();
}

BENCHMARK (BM_ContentAsWavOfAFourteenMinuteOggPreview)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ProductImageAsPngOfA3000SquareJpegCover)->Iterations (5)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_BulkPrefetchOfFiveHundredItemsWithFiftyMsDownloads)->Iterations (2)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    // The callback destroys the shared library, with its server and open database, explicitly
    // instead of leaving it to static destruction after main.
    return runBenchmarksInPrivateHome (argc, argv, "plugin_api_bench", benchHome,
                                       [] { LibraryUnderTest::shared.reset(); });
}
