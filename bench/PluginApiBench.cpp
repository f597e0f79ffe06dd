// The plug-in API: 20 concurrent clients each making 1,000 authenticated requests to a
// trivial route (a new connection per request, as CivetWeb closes it after each answer),
// handshakes one after another, the token look-up with 10,000 sessions, and the WAV
// transcoding of a 14-minute stereo 44.1 kHz file (time and the growth of peak memory).
#include "3rdPartyApi/LocalApi.h"
#include "3rdPartyApi/LocalApiChallenge.h"
#include "3rdPartyApi/LocalApiResponse.h"
#include "3rdPartyApi/LocalApiUrlHandler.h"
#include "3rdPartyApi/PluginClientTable.h"

#include "LatencyCounters.h"
#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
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

int freePort()
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    ::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
    socklen_t size = sizeof (address);
    ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &size);
    ::close (fd);
    return ntohs (address.sin_port);
}

/** One request on a fresh connection: the answer, or empty when it failed. */
std::string requestOnce (int port, const std::string& pathAndQuery)
{
    const auto request = "GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    std::string answer;
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0 &&
        ::send (fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t) request.size())
    {
        char buffer[4096];
        for (ssize_t bytes; (bytes = ::recv (fd, buffer, sizeof (buffer), 0)) > 0;)
            answer.append (buffer, (size_t) bytes);
    }
    ::close (fd);
    return answer;
}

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
        api = std::make_unique<LocalApi> (port, freePort(), options);
        api->addRouteHandler ("/api/v1/ping$", std::make_unique<Ping>());
        api->routesReady = true;
    }

    std::string handshakeToken() const
    {
        const auto answer = requestOnce (port, "/api/v1/auth?plug=" + std::string (clientId) + "&instance=1");
        const auto body = answer.substr (answer.find ("\r\n\r\n") + 4);
        const auto json = nlohmann::json::parse (body, nullptr, false);
        if (! json.is_object())
            return {};
        return LocalApiChallenge::tokenFor (juce::String (json["randomString"].get<std::string>()), secret)
            .toStdString();
    }

    const int port = freePort();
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
                        const auto answer = requestOnce (server.port, path);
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

BENCHMARK (BM_TwentyClientsAuthenticatedRequests)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_Handshakes)->Iterations (2000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_TokenLookupWithTenThousandSessions)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_SendAsWavFourteenMinutesStereo)->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "plugin_api_bench", benchHome);
}
