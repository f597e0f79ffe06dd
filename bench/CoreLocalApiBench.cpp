// The core local API's request path end to end over loopback: GET /api/v1/health with a new
// connection each time (the server closes it after each reply), sequentially and from 4
// concurrent clients, GET /api/v1/health and /api/v1/core/status from 64 concurrent clients (the
// status answered from the kept status record, as the service container answers it), and GET /api/v1/vectors/state of a finished analysis from 20 concurrent
// clients, and the reference-file resolver's round trip on a key that is already done (one
// analyse request answered "done"), and POSTs of a 1 KiB and a 64 KiB JSON body that the route
// reads whole, from 4 concurrent clients. Reported: requests per second and the 50th and 99th percentile latency of one
// request (connect, send, read to close). The vector jobs' soak reports the memory that
// 10,000 stored analysis states take, per state. The body memory runs report what 15 MB JSON
// bodies of four shapes leave in the resident memory, to vectors/analyse (which takes small
// bodies only) and to a route that takes bodies up to the general limit; the slow-client runs,
// the health route's latency while 100 or 200 connections send their header a byte a second.
#include "AnalyseProcess/analysisChild/SvLargeAllocations.h"
#include "CoreLocalApi/CoreLocalApiHandler.h"
#include "CoreLocalApi/CoreLocalApiJsonBody.h"
#include "CoreLocalApi/CoreLocalApiRequest.h"
#include "CoreLocalApi/CoreLocalApiResponse.h"
#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "CoreLocalApi/CoreLocalApiServer.h"
#include "CoreAuthenticationEvents.h"
#include "CoreStatusRecord.h"
#include "Files/SvOutOfSpace.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "Listen/CoreListenRecordingsIndex.h"
#include "ServerApi/CoreCloudDataUploadJobs.h"
#include "Startup/CoreContext.h"
#include "Vectors/TransposeScoreJobs.h"
#include "Vectors/VectorAnalysisJobs.h"
#include "Vectors/CoreVectorFileResolver.h"
#include "Vectors/CoreOptionalFeatures.h"
#include "Vectors/Stems/TonalStemsAnalysis.h"
#include "Vectors/VectorEngineFactory.h"
#include "Vectors/ZezevaruVectorEngine.h"
#include "Listen/CoreListenRegistry.h"
#include "Ui/UiAppLauncher.h"
#include "UserNotifications/CoreUserNotifications.h"
#include "ServerQueue/SyncProcessorControl.h"
#include "Settings/SvOptions.h"
#include "UpdateChecker.h"
#include "notification_bus/NotificationBusServer.h"

#include "LatencyCounters.h"
#include "Network/SlowHttpClients.h"
#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
juce::File benchHome;

/** Vectors of the real dimensions (192 harmony, 704 rhythm) at once, whatever the audio. */
class ConstantEngine final : public VectorEngine
{
public:
    juce::String getName() const override { return "zezevaru"; }
    juce::String getVersion() const override { return "bench"; }
    bool supports (VectorFeature) const override { return true; }
    VectorResult analyse (const juce::AudioBuffer<float>&, double, double, VectorFeature feature) override
    {
        VectorResult result;
        result.feature = feature;
        result.engine = getName();
        result.engineVersion = getVersion();
        result.vector.assign (feature == VectorFeature::harmony ? 192u : 704u, 0.25f);
        return result;
    }
};

/** The resident set of the process in bytes. */
double residentBytes()
{
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen ("/proc/self/statm", "r"))
    {
        if (std::fscanf (statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose (statm);
    }
    return (double) resident * (double) ::sysconf (_SC_PAGESIZE);
}

class NoServices final : public CoreLocalApiServices,
                         public UpdateChecker,
                         public CoreAuthenticationEvents,
                         public UiAppLauncher
{
public:
    explicit NoServices (NotificationBusServer& bus) : notifications (bus) {}

    NotificationBus::Payload::CoreStatus getCoreStatus() override { return {}; }
    juce::String getCoreStatusText() override
    {
        // As the service container answers: the kept record's text, made again only on a change.
        status.setDiskFull (Sv::OutOfSpace::isAnyWriteFailing());
        return status.encodedSnapshot (2); // listening
    }
    std::shared_ptr<SyncProcessorControl> getSyncProcessor() override { return {}; }
    UpdateChecker& getUpdateChecker() override { return *this; }
    void recheckAccount() override {}
    CoreAuthenticationEvents& getAuthenticationEvents() override { return *this; }
    CoreListenRegistry& getListenRegistry() override { return listenRegistry; }
    CoreListenRecordingsIndex& getListenRecordingsIndex() override { return listenRecordings; }
    UiAppLauncher& getUiLauncher() override { return *this; }
    CoreUserNotifications& getUserNotifications() override { return notifications; }
    std::shared_ptr<LocalSampleDatabase> getLibraryDatabase() override { return {}; }
    std::shared_ptr<UserContentRootStatus> getUserContentRootStatus() override { return {}; }
    std::shared_ptr<UserContentControl> getUserContent() override { return {}; }
    std::shared_ptr<CloudStorageControl> getCloudStorage() override { return {}; }
    std::shared_ptr<WaveformPreviewCache> getWaveformCache() override { return {}; }
    CoreCloudDataUploadJobs& getCloudDataUploadJobs() override { return uploadJobs; }
    VectorAnalysisJobs& getVectorAnalysisJobs() override { return vectorJobs; }
    TransposeScoreJobs& getTransposeScoreJobs() override { return transposeJobs; }
    void checkNow (bool) override {}
    AuthState getAuthState() const override { return loggedOut; }
    void handleAuthenticationComplete (CoreOAuthToken::Result) override {}
    bool launch (const juce::String&) override { return false; }

    CoreStatusRecord status;
    CoreListenRegistry listenRegistry;
    CoreListenRecordingsIndex listenRecordings;
    CoreUserNotifications notifications;
    CoreContext uploadContext;
    CoreCloudDataUploadJobs uploadJobs{uploadContext};
    VectorAnalysisJobs vectorJobs{std::make_unique<ConstantEngine>(), nullptr, juce::File(),
                                  "no stem splitter in the benchmark"};
    TransposeScoreJobs transposeJobs{false};
};

/** The whole route table on a free port, as the core serves it. */
struct ApiUnderTest
{
    ApiUnderTest() : bus (anyPort())
    {
        server.start();
        registerCoreLocalApiRoutes (server, services, Sv::getAppOptions(), bus);
    }

    static NotificationBusServer::Environment anyPort()
    {
        NotificationBusServer::Environment environment;
        environment.preferredPort = 0;
        return environment;
    }

    NotificationBusServer bus;
    NoServices services{bus};
    CoreLocalApiServer server{{0, 30000.0, true}};
};

/** One request on a fresh connection; its latency in microseconds, or -1 when it failed. */
double timeOneRequest (int port, const std::string& request)
{
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 ||
        ::send (fd, request.data(), request.size(), MSG_NOSIGNAL) != (ssize_t) request.size())
    {
        ::close (fd);
        return -1.0;
    }
    char buffer[4096];
    size_t total = 0;
    for (ssize_t bytes; (bytes = ::recv (fd, buffer, sizeof (buffer), 0)) > 0;)
        total += (size_t) bytes;
    ::close (fd);
    if (total == 0)
        return -1.0;
    return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
}

void runRequests (benchmark::State& state, ApiUnderTest& api, int clients, const std::string& request)
{
    constexpr int totalRequests = 10000;
    std::vector<std::vector<double>> allLatencies;
    int failures = 0;

    for (auto _ : state)
    {
        std::vector<std::vector<double>> perClient ((size_t) clients);
        std::vector<int> failed ((size_t) clients, 0);
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back (
                [&, c]
                {
                    for (int i = 0; i < totalRequests / clients; ++i)
                    {
                        const auto micros = timeOneRequest (api.server.getPort(), request);
                        if (micros < 0)
                            ++failed[(size_t) c];
                        else
                            perClient[(size_t) c].push_back (micros);
                    }
                });
        for (auto& thread : threads)
            thread.join();
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);

        allLatencies.insert (allLatencies.end(), perClient.begin(), perClient.end());
        for (int c = 0; c < clients; ++c)
            failures += failed[(size_t) c];
    }

    reportLatencies (state, allLatencies, failures);
}

const std::string healthRequest = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

void BM_HealthSequential (benchmark::State& state)
{
    ApiUnderTest api;
    runRequests (state, api, 1, healthRequest);
}

void BM_HealthFourClients (benchmark::State& state)
{
    ApiUnderTest api;
    runRequests (state, api, 4, healthRequest);
}

void BM_HealthSixtyFourClients (benchmark::State& state)
{
    ApiUnderTest api;
    runRequests (state, api, 64, healthRequest);
}

void BM_CoreStatusSixtyFourClients (benchmark::State& state)
{
    ApiUnderTest api;
    runRequests (state, api, 64, "GET /api/v1/core/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

/** Reads the whole body and answers its length: the body path of every JSON route. */
class BodyLengthHandler final : public CoreLocalApiHandler
{
public:
    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        response.sendSimpleResponse (200, {}, juce::String (request.readIncomingDataAsString().length()));
    }
};

/** POSTs of a JSON body of state.range (0) bytes, sent whole with the header, from 4 clients. */
void BM_JsonBodyFourClients (benchmark::State& state)
{
    ApiUnderTest api;
    api.server.addRoute ("/api/v1/bench/body$", std::make_unique<BodyLengthHandler>());
    std::string body = "{\"items\":[";
    while (body.size() + 64 < (size_t) state.range (0))
        body += "\"5a0c5e1e-0000-4000-8000-000000000001\",";
    body += "\"" + std::string ((size_t) state.range (0) - body.size() - 3, 'x') + "\"]}";
    const auto request = "POST /api/v1/bench/body HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                         "Content-Length: " +
                         std::to_string (body.size()) + "\r\n\r\n" + body;
    runRequests (state, api, 4, request);
}

/** Parses the body as the JSON routes do and answers its length: a route that takes bodies
    up to the general limit. */
class JsonBodyHandler final : public CoreLocalApiHandler
{
public:
    void handleRequest (const CoreLocalApiRequest& request, CoreLocalApiResponse& response) override
    {
        try
        {
            response.sendSimpleResponse (200, {}, juce::String (parseJsonBody (request.readIncomingDataAsString()).size()));
        }
        catch (const std::exception& e)
        {
            sendInvalidJsonBody (response, e);
        }
    }
};

/** A JSON body of about the size: a string (0), the same sent in chunks (1), an array of
    small arrays (2) or of small objects (3) - the last two parse into many small pieces. */
std::string bodyOfKind (int kind, size_t size, std::string& headers)
{
    std::string body;
    if (kind <= 1)
        body = "{\"path\":\"/" + std::string (size, 'x') + "\"}";
    else
    {
        body = kind == 2 ? "{\"path\":\"/x\",\"items\":[" : "{\"path\":\"/x\",\"items\":[";
        const std::string piece = kind == 2 ? "[[1,2],[3]]," : "{\"a\":{\"b\":1}},";
        while (body.size() < size)
            body += piece;
        body.back() = ']';
        body += "}";
    }
    if (kind != 1)
    {
        headers = "Content-Length: " + std::to_string (body.size()) + "\r\n";
        return body;
    }
    headers = "Transfer-Encoding: chunked\r\n";
    std::string chunked;
    constexpr size_t chunk = 1 << 16;
    for (size_t at = 0; at < body.size(); at += chunk)
    {
        const auto piece = body.substr (at, chunk);
        char length[32];
        std::snprintf (length, sizeof (length), "%zx\r\n", piece.size());
        chunked += length + piece + "\r\n";
    }
    return chunked + "0\r\n\r\n";
}

/** Sends the request whole (what the server does not read is dropped with the connection)
    and reads the answer to its end. */
void sendIgnoringAnswer (int port, const std::string& request)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
    {
        for (size_t sent = 0; sent < request.size();)
        {
            const auto bytes = ::send (fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (bytes <= 0)
                break;
            sent += (size_t) bytes;
        }
        char buffer[4096];
        while (::recv (fd, buffer, sizeof (buffer), 0) > 0)
        {
        }
    }
    ::close (fd);
}

/** The resident memory over state.range (2) POSTs, one after the other, of a 15 MB JSON body
    of kind state.range (0) (see bodyOfKind) with the token, to vectors/analyse (route 0 of
    state.range (1)) or to a route that takes bodies up to the general limit (1). Reported in
    MB: the growth the first request leaves, what the rest add to it, and what the second half
    of them adds (each worker thread's first request leaves its heap's small start-up). */
void BM_RequestBodyMemory (benchmark::State& state)
{
    ApiUnderTest api;
    api.server.addRoute ("/api/v1/bench/json$", std::make_unique<JsonBodyHandler>());
    std::string headers;
    const auto body = bodyOfKind ((int) state.range (0), 15u << 20, headers);
    const auto request = std::string ("POST ") + (state.range (1) == 0 ? "/api/v1/vectors/analyse" : "/api/v1/bench/json") +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nAuthorization: Bearer " +
                         api.server.getToken().toStdString() + "\r\n" + headers + "\r\n" + body;
    const auto requests = (int) state.range (2);
    for (auto _ : state)
    {
        const auto before = residentBytes();
        sendIgnoringAnswer (api.server.getPort(), request);
        const auto afterFirst = residentBytes();
        auto halfway = afterFirst;
        for (int i = 1; i < requests; ++i)
        {
            sendIgnoringAnswer (api.server.getPort(), request);
            if (i == requests / 2)
                halfway = residentBytes();
        }
        const auto after = residentBytes();
        state.counters["first_request_mb"] = (afterFirst - before) / 1e6;
        state.counters["growth_after_first_mb"] = (after - afterFirst) / 1e6;
        state.counters["growth_last_half_mb"] = (after - halfway) / 1e6;
    }
}

/** GET /api/v1/health every 200 ms for 14 s (past the 10 s request time-out, so the slow
    connections are dropped and made again meanwhile) while state.range (0) connections send
    their header a byte a second; each request on a fresh connection. Reported: the 50th
    percentile and the slowest latency in ms, and the requests that failed. */
void BM_HealthUnderSlowClients (benchmark::State& state)
{
    ApiUnderTest api;
    svtest::HeaderTricklers tricklers ({api.server.getPort()}, (int) state.range (0));
    if (! tricklers.awaitAllConnected (30000))
    {
        state.SkipWithError ("the slow connections did not all open");
        return;
    }
    for (auto _ : state)
    {
        std::vector<double> latenciesMs;
        int failures = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (14);
        while (std::chrono::steady_clock::now() < end)
        {
            const auto micros = timeOneRequest (api.server.getPort(), healthRequest);
            if (micros < 0)
                ++failures;
            else
                latenciesMs.push_back (micros / 1000.0);
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
        }
        std::sort (latenciesMs.begin(), latenciesMs.end());
        state.counters["p50_ms"] = latenciesMs.empty() ? -1.0 : latenciesMs[latenciesMs.size() / 2];
        state.counters["max_ms"] = latenciesMs.empty() ? -1.0 : latenciesMs.back();
        state.counters["requests"] = (double) latenciesMs.size();
        state.counters["failures"] = failures;
        state.counters["slow_reconnections"] = tricklers.reconnections();
    }
}

/** A one-second loop analysed to "done" at 120 bpm, in the private home. */
juce::File analysedLoop (ApiUnderTest& api)
{
    const auto file = benchHome.getChildFile ("bench loop.wav");
    juce::AudioBuffer<float> buffer (1, 44100);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample (0, i, 0.5f * (float) std::sin (0.0157 * i));
    TonalStemsAnalysis::writeWav (file, buffer, 44100.0);
    api.services.vectorJobs.request (file, 120.0, "zezevaru");
    while (api.services.vectorJobs.getState (file, 120.0, "zezevaru").phase == VectorAnalysisJobs::State::Phase::analysing)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return file;
}

void BM_VectorStateTwentyClients (benchmark::State& state)
{
    ApiUnderTest api;
    const auto file = analysedLoop (api);
    const auto request = ("GET /api/v1/vectors/state?path=" + juce::URL::addEscapeChars (file.getFullPathName(), true)
                          + "&bpm=120 HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + api.server.getToken()
                          + "\r\n\r\n")
                             .toStdString();
    runRequests (state, api, 20, request);
}

void BM_ResolverRoundTripOnDoneKey (benchmark::State& state)
{
    ApiUnderTest api;
    const auto file = analysedLoop (api);
    CoreEndpoints endpoints;
    endpoints.apiPort = api.server.getPort();
    endpoints.apiToken = api.server.getToken();
    endpoints.valid = true;
    CoreVectorFileResolver resolver (30000, CoreLocalApiClient (2000, endpoints));
    int failures = 0;
    for (auto _ : state)
        failures += resolver.resolve (file, svsdk::SearchQuery::ZezevaruMode (1), Sv::HarmonicMatchEngine::standard,
                                      120.0, {})
                            .ok
                        ? 0
                        : 1;
    state.counters["failures"] = failures;
}

void BM_VectorStatesSoak (benchmark::State& state)
{
    ApiUnderTest api;
    const auto file = analysedLoop (api);
    constexpr int keys = 10000;
    for (auto _ : state)
    {
        const auto before = residentBytes();
        for (int k = 1; k <= keys; ++k)
            api.services.vectorJobs.request (file, 1000.0 + k, "zezevaru");
        while (api.services.vectorJobs.getState (file, 1000.0 + keys, "zezevaru").phase
               == VectorAnalysisJobs::State::Phase::analysing)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        state.counters["bytes_per_state"] = (residentBytes() - before) / keys;
    }
}

BENCHMARK (BM_HealthSequential)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HealthFourClients)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HealthSixtyFourClients)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_CoreStatusSixtyFourClients)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_JsonBodyFourClients)
    ->Arg (1024)
    ->Arg (65536)
    ->UseManualTime()
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
/** An 8-second triad loop at 120 bpm analysed to "done" by the engine or recipe of the
    argument, with the sound-signature engine and the stem splitter this build tree made (the
    label names the engine that ran); a new key each iteration, so each one decodes and
    analyses. */
void BM_VectorAnalyseToDone (benchmark::State& state)
{
    static const char* const names[] = {"zezevaru", "sound-match", "tstems-standard", "tstems-sound-match",
                                        "tstems-selective"};
    const juce::String name (names[state.range (0)]);

    // The libraries and configuration of this build tree, as the core finds its installed ones.
    static const ZazizLibrary signatureLibrary{juce::File (SV_SIGNATURE_LIBRARY)};
    static const StemSplitterLibrary splitterLibrary{juce::File (SV_STEM_SPLITTER_LIBRARY)};
    const VectorEngineFactory factory ({}, signatureLibrary, juce::File (SV_SIGNATURE_CONFIG_DIR));
    const CoreOptionalFeatures features (factory, {}, splitterLibrary);
    VectorAnalysisJobs jobs (factory.create (VectorEngineFactory::Engine::zezevaru),
                             factory.create (VectorEngineFactory::Engine::soundMatch),
                             benchHome.getChildFile ("stems"), features.getUnavailableReason ("tonal-stems"),
                             splitterLibrary);
    const auto file = benchHome.getChildFile ("triad loop.wav");
    juce::AudioBuffer<float> buffer (2, 8 * 44100);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const double t = i / 44100.0;
        const auto value = (float) (0.1 * (std::sin (6.2832 * 130.81 * t) + std::sin (6.2832 * 164.81 * t)
                                           + std::sin (6.2832 * 196.0 * t)));
        buffer.setSample (0, i, value);
        buffer.setSample (1, i, value);
    }
    TonalStemsAnalysis::writeWav (file, buffer, 44100.0);

    double bpm = 120.0;
    for (auto _ : state)
    {
        bpm += 0.01;
        jobs.request (file, bpm, name);
        VectorAnalysisJobs::State result;
        while ((result = jobs.getState (file, bpm, name)).phase == VectorAnalysisJobs::State::Phase::analysing)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        if (result.phase != VectorAnalysisJobs::State::Phase::done)
        {
            state.SkipWithError (result.message.toRawUTF8());
            break;
        }
        // What ran: without the stem splitter a recipe runs as a plain analysis.
        state.SetLabel ((name + " by " + result.results.front().engine).toStdString());
    }
}

BENCHMARK (BM_RequestBodyMemory)
    ->ArgsProduct ({{0, 1, 2, 3}, {0}, {1000}})
    ->ArgsProduct ({{0, 1, 2, 3}, {1}, {100}})
    ->ArgNames ({"kind", "route", "requests"})
    ->Iterations (1)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HealthUnderSlowClients)->Arg (100)->Arg (200)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_VectorAnalyseToDone)->DenseRange (0, 4)->Iterations (3)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_VectorStateTwentyClients)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_VectorStatesSoak)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ResolverRoundTripOnDoneKey)->Unit (benchmark::kMicrosecond);
} // namespace

int main (int argc, char** argv)
{
    // As the core sets the C library up at its start.
    SvLargeAllocations::returnToTheSystemWhenFreed (SvLargeAllocations::coreHeapKeepsBytes);
    return runBenchmarksInPrivateHome (argc, argv, "core_local_api_bench", benchHome);
}
