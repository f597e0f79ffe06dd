// The trusted-request path: loading the trust store from the distribution bundle, the TLS
// context hook per new connection, and authenticated GETs from many threads against the
// development cloud server.
#include "PrivateBenchmarkHome.h"

#include "BenchDevCloudSignIn.h"
#include "Network/CurlLogger.h"
#include "Network/OpenSSLCertificateStore.h"
#include "Network/SvServerEndpoints.h"
#include "ServerApi/CoreApi.h"

#include <openssl/ssl.h>

#include <thread>

namespace
{
// Empty until main's call has it set. The functions below read it only while benchmarks run, so
// nothing at static initialisation may depend on it.
juce::File home;

devcloud::DevCloudServer& getServer() { return getBenchDevCloud(); }

// Names a bundled file that nothing here creates in the private home, so the roots have to come
// from the system source.
OpenSSLCertificateStore::Sources distributionOnly()
{
    OpenSSLCertificateStore::Sources sources;
    sources.bundledFile = home.getChildFile ("no-cacert.pem");
    sources.makeSystemSource = Sv::createSystemTrustSettingsSource;
    return sources;
}

void BM_LoadStoreFromDistributionBundle (benchmark::State& state)
{
    int roots = 0;
    for (auto _ : state)
    {
        // Built inside the loop, so each round times a full load of the store and its destruction.
        OpenSSLCertificateStore store (CurlLogger::getShared(), distributionOnly());
        roots = store.getSystemCount();
    }
    state.counters["roots"] = roots;
}
BENCHMARK (BM_LoadStoreFromDistributionBundle)->Unit (benchmark::kMillisecond)->Iterations (10)->UseRealTime();

// As the core runs it: cacert.pem is the distribution bundle itself, so every system root is
// already there.
void BM_LoadStoreWithTheBundleAsCacert (benchmark::State& state)
{
    auto sources = distributionOnly();
    sources.bundledFile = Sv::getSystemCaBundle();
    int roots = 0;
    for (auto _ : state)
    {
        OpenSSLCertificateStore store (CurlLogger::getShared(), sources);
        // Both counts are added because the same roots may be held as bundled ones here, and the
        // system count alone would not show them.
        roots = store.getBundledCount() + store.getSystemCount();
    }
    state.counters["roots"] = roots;
}
BENCHMARK (BM_LoadStoreWithTheBundleAsCacert)->Unit (benchmark::kMillisecond)->Iterations (10)->UseRealTime();

void BM_TlsContextHook (benchmark::State& state)
{
    // Loaded once, outside the loop: a round covers only creating a context, running the hook on
    // it and freeing it.
    OpenSSLCertificateStore store (CurlLogger::getShared(), distributionOnly());
    for (auto _ : state)
    {
        SSL_CTX* context = SSL_CTX_new (TLS_client_method());
        benchmark::DoNotOptimize (OpenSSLCertificateStore::sslctx_function (nullptr, context, &store));
        SSL_CTX_free (context);
    }
}
BENCHMARK (BM_TlsContextHook)->Unit (benchmark::kMicrosecond)->Iterations (200)->UseRealTime();

void BM_AuthenticatedGetsFromEightThreads (benchmark::State& state)
{
    CoreApi api;
    configureForDevCloud (api);
    const auto url = api.getApiBase().getChildURL ("api/me.xml");
    constexpr int threads = 8, perThread = 1000;
    // Atomic because the eight callers share it.
    std::atomic<int> failures{0};

    for (auto _ : state)
    {
        // The threads are started and joined within the round, so its time runs until the slowest
        // caller is done. This thread mostly waits in join, which is why the registration asks for
        // real time and not CPU time.
        std::vector<std::thread> callers;
        for (int t = 0; t < threads; ++t)
            callers.emplace_back (
                [&]
                {
                    for (int i = 0; i < perThread; ++i)
                    {
                        int status = 0;
                        // A null document is the one sign of failure counted; the status is not
                        // looked at. All callers share the one CoreApi.
                        if (api.authenticatedXmlRequest (url, false, status, "GET") == nullptr)
                            ++failures;
                    }
                });
        for (auto& caller : callers)
            caller.join();
    }
    // One round counts as 8 * 1000 = 8,000 requests.
    state.SetItemsProcessed (state.iterations() * threads * perThread);
    state.counters["failures"] = failures.load();
}
BENCHMARK (BM_AuthenticatedGetsFromEightThreads)->Unit (benchmark::kMillisecond)->Iterations (1)->UseRealTime();
} // namespace

int main (int argc, char** argv)
{
    return runBenchmarksInPrivateHome (argc, argv, "sv-cloud-api-bench", home, [] { getServer().stop(); });
}
