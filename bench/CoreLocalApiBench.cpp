// The core local API's request path end to end over loopback: GET /api/v1/health with a new
// connection each time (the server closes it after each reply), sequentially and from 4
// concurrent clients. Reported: requests per second and the 50th
// and 99th percentile latency of one request (connect, send, read to close).
#include "CoreLocalApi/CoreLocalApiRouteTable.h"
#include "CoreLocalApi/CoreLocalApiServer.h"
#include "CoreAuthenticationEvents.h"
#include "CoreLocalApi/CoreLocalApiServices.h"
#include "Listen/CoreListenRecordingsIndex.h"
#include "ServerApi/CoreCloudDataUploadJobs.h"
#include "Startup/CoreContext.h"
#include "Vectors/TransposeScoreJobs.h"
#include "Vectors/VectorAnalysisJobs.h"
#include "Listen/CoreListenRegistry.h"
#include "Ui/UiAppLauncher.h"
#include "UserNotifications/CoreUserNotifications.h"
#include "ServerQueue/SyncProcessorControl.h"
#include "Settings/SvOptions.h"
#include "UpdateChecker.h"
#include "notification_bus/NotificationBusServer.h"

#include "LatencyCounters.h"
#include "PrivateBenchmarkHome.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{
juce::File benchHome;

class NoServices final : public CoreLocalApiServices,
                         public UpdateChecker,
                         public CoreAuthenticationEvents,
                         public UiAppLauncher
{
public:
    explicit NoServices (NotificationBusServer& bus) : notifications (bus) {}

    NotificationBus::Payload::CoreStatus getCoreStatus() override { return {}; }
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

private:
    CoreListenRegistry listenRegistry;
    CoreListenRecordingsIndex listenRecordings;
    CoreUserNotifications notifications;
    CoreContext uploadContext;
    CoreCloudDataUploadJobs uploadJobs{uploadContext};
    VectorAnalysisJobs vectorJobs{nullptr, nullptr, juce::File(), "no stem splitter in the benchmark"};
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
double timeOneHealthRequest (int port)
{
    static const char request[] = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    const auto start = std::chrono::steady_clock::now();
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons ((uint16_t) port);
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 ||
        ::send (fd, request, sizeof (request) - 1, MSG_NOSIGNAL) != (ssize_t) (sizeof (request) - 1))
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

void runHealthRequests (benchmark::State& state, int clients)
{
    ApiUnderTest api;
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
                        const auto micros = timeOneHealthRequest (api.server.getPort());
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

void BM_HealthSequential (benchmark::State& state)
{
    runHealthRequests (state, 1);
}

void BM_HealthFourClients (benchmark::State& state)
{
    runHealthRequests (state, 4);
}

BENCHMARK (BM_HealthSequential)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_HealthFourClients)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "core_local_api_bench", benchHome);
}
