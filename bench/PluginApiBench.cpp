// The plug-in API: 20 concurrent clients each making 1,000 authenticated requests to a
// trivial route (a new connection per request, as CivetWeb closes it after each answer),
// handshakes one after another, the token look-up with 10,000 sessions, the WAV
// transcoding of a 14-minute stereo 44.1 kHz file (time and the growth of peak memory), and
// the item and tag routes over a library of 100,000 files: searchbysha, tags/used with
// populateTree, the children of a folder of 10,000 files and item info (p50 and p99).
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

#include "LatencyCounters.h"
#include "LoopbackRequest.h"
#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <algorithm>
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
    explicit ApiUnderTest (LocalApi::Options options = {})
    {
        const auto file = PluginClientTable::getDefaultFile();
        file.replaceWithText (juce::String ("{\"") + clientId + "\":\"" + secret + "\"}");
        ::chmod (file.getFullPathName().toRawUTF8(), 0600);
        api = std::make_unique<LocalApi> (port, freeLoopbackPort(), options);
        api->addRouteHandler ("/api/v1/ping$", std::make_unique<Ping>());
        api->routesReady = true;
    }

    std::string handshakeToken() const
    {
        const auto answer = requestOnLoopback (port, "/api/v1/auth?plug=" + std::string (clientId) + "&instance=1");
        const auto body = answer.substr (answer.find ("\r\n\r\n") + 4);
        const auto json = nlohmann::json::parse (body, nullptr, false);
        if (! json.is_object())
            return {};
        return LocalApiChallenge::tokenFor (juce::String (json["randomString"].get<std::string>()), secret)
            .toStdString();
    }

    const int port = freeLoopbackPort();
    std::unique_ptr<LocalApi> api;
};

void BM_TwentyClientsAuthenticatedRequests (benchmark::State& state)
{
    ApiUnderTest server;
    const auto path = "/api/v1/ping?auth=" + server.handshakeToken();
    constexpr int clients = 20, perClient = 1000;
    std::vector<std::vector<double>> allLatencies;
    int failures = 0;

    for (auto _ : state)
    {
        std::vector<std::vector<double>> perThread (clients);
        std::vector<int> failed (clients, 0);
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
                        if (answer.rfind ("HTTP/1.1 200", 0) != 0)
                            ++failed[(size_t) c];
                        else
                            perThread[(size_t) c].push_back (
                                std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - t0)
                                    .count());
                    }
                });
        for (auto& thread : threads)
            thread.join();
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        allLatencies.insert (allLatencies.end(), perThread.begin(), perThread.end());
        for (int c = 0; c < clients; ++c)
            failures += failed[(size_t) c];
    }

    reportLatencies (state, allLatencies, failures);
}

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
    options.maxSessions = options.maxSessionsPerClient = 20000;
    ApiUnderTest server (options);
    std::vector<juce::String> tokens;
    for (int i = 0; i < 10000; ++i)
    {
        tokens.push_back (LocalApiChallenge::tokenFor (LocalApiChallenge::make(), secret));
        server.api->addSession (tokens.back(), clientId, "Elektron");
    }

    size_t next = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (server.api->getSessionForToken (tokens[next]));
        next = (next + 7919) % tokens.size();
    }
    state.SetItemsProcessed (state.iterations());
    state.counters["sessions"] = server.api->getNumSessions();
}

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
    const juce::int64 frames = (juce::int64) (rate * 60 * 14);
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (new juce::FileOutputStream (file), rate, 2, 16, {}, 0));
        juce::AudioBuffer<float> block (2, 65536);
        for (int s = 0; s < block.getNumSamples(); ++s)
            block.setSample (0, s, 0.25f * std::sin ((float) s * 0.01f)), block.setSample (1, s, 0.0f);
        for (juce::int64 done = 0; done < frames; done += block.getNumSamples())
            writer->writeFromAudioSampleBuffer (block, 0,
                                                (int) juce::jmin ((juce::int64) block.getNumSamples(), frames - done));
    }

    const auto peakBefore = peakResidentKiB();
    size_t bytes = 0;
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
            const juce::Uuid topId;
            tagManager->addTagToMemoryCache ({topId, CommonTag::rootTagId, "Top " + juce::String (top), juce::Colours::red, true}, false);
            for (int middle = 0; middle < 3; ++middle)
            {
                const juce::Uuid middleId;
                tagManager->addTagToMemoryCache ({middleId, topId, "Middle " + juce::String (middle), juce::Colours::red, true}, false);
                for (int leaf = 0; leaf < leafTags / 30; ++leaf)
                {
                    leaves.emplace_back();
                    tagManager->addTagToMemoryCache ({leaves.back(), middleId, "Leaf " + juce::String (leaves.size()), juce::Colours::red, true}, false);
                }
            }
        }

        std::mt19937 random (7);
        SqlScopedTransaction transaction (library->getDatabase());
        int made = 0;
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
                const auto hex = made == 1 ? hashes.front() : juce::String::toHexString (hash.getData(), 32, 0);
                file.setAttribute (SvAttribs::sha256, hex);
                file.setTag (leaves[(size_t) made % leaves.size()]);
                hashes.push_back (hex);
                uuids.push_back (fileId);
            }
        }
        context.database = library;
        context.tagManager = std::move (tagManager);
        routes = std::make_unique<Core3rdPartyApiHandlers> (*server.api, context);
        token = server.handshakeToken();
    }

    ~LibraryUnderTest()
    {
        routes.reset();
        server.api.reset();
    }

    std::string get (const std::string& path) const
    {
        return requestOnLoopback (server.port, path + (path.find ('?') == std::string::npos ? "?auth=" : "&auth=") + token);
    }

    static LibraryUnderTest& instance()
    {
        if (shared == nullptr)
            shared = std::make_unique<LibraryUnderTest>();
        return *shared;
    }

    inline static std::unique_ptr<LibraryUnderTest> shared;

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
    std::vector<std::vector<double>> latencies (1);
    int failures = 0;
    int64_t next = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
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
        const auto& hash = library.hashes[(size_t) (i * 7919) % library.hashes.size()];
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
    const auto path = "/api/v1/item/" + library.bigFolder.toDashedString().toStdString() + "/children";
    requestEach (state, [&] (int64_t) { return path; });
}

void BM_ItemInfoOnOneHundredThousandFiles (benchmark::State& state)
{
    auto& library = LibraryUnderTest::instance();
    requestEach (state, [&] (int64_t i) {
        return "/api/v1/item/" + library.uuids[(size_t) (i * 7919) % library.uuids.size()].toDashedString().toStdString() + "/info";
    });
}

BENCHMARK (BM_TwentyClientsAuthenticatedRequests)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Handshakes)->Iterations (2000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TokenLookupWithTenThousandSessions)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SendAsWavFourteenMinutesStereo)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_SearchByShaOnOneHundredThousandFiles)->Iterations (500)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_UsedTagsWithTreeOnOneHundredThousandFiles)->Iterations (50)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ChildrenOfTenThousandFiles)->Iterations (20)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ItemInfoOnOneHundredThousandFiles)->Iterations (2000)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "plugin_api_bench", benchHome,
                                       [] { LibraryUnderTest::shared.reset(); });
}
